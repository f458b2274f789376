/*
 * Maps a record's type byte to the signature to write and the handler that rebuilds the rest, by
 * searching a fixed table.
 */
#include "engine/restore_dispatch.h"

#include <array>

#include "formats/base64.h"
#include "formats/brute.h"
#include "formats/bzip2.h"
#include "formats/gzip.h"
#include "formats/pdf.h"
#include "formats/png.h"
#include "formats/swf.h"
#include "formats/zip.h"
#include "formats/zlib_intense.h"
#include "media/gif.h"
#include "media/jpg.h"
#include "media/mp3.h"

namespace {

// Must stay defined above the table, whose rows copy it during initialisation.
const std::vector<uint8_t> idat = {'I', 'D', 'A', 'T'};

// An empty signature means the handler supplies the opening bytes itself, as restore_base64 does
// with its stored header.
const std::array<RestoreFormat, 13> table = {{
    {0, {'/', 'F', 'l', 'a', 't', 'e', 'D', 'e', 'c', 'o', 'd', 'e'}, restore_pdf},
    {1, {0x50, 0x4B, 0x03, 0x04}, restore_zip},
    {2, {0x1F, 0x8B}, restore_gzip},
    {3, idat, restore_png},
    {4, idat, restore_png_multi},
    {5, {}, restore_gif},
    {6, {}, restore_jpg},
    {7, {'C', 'W', 'S'}, restore_swf},
    {8, {}, restore_base64},
    {9, {}, restore_bzip2},
    {10, {}, restore_mp3},
    {254, {}, restore_brute},
    {255, {}, restore_zlib_intense},
}};

}  // namespace

const RestoreFormat* restore_format_for(uint8_t type) {
  for (const RestoreFormat& row : table)
    if (row.type == type) return &row;
  return nullptr;
}
