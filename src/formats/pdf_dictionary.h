#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t pdf_filter_name_length = 12;  // "/FlateDecode"
constexpr int pdf_last_keyword_offset = 4089;
// Bytes the recognition may read after the "/" of the filter name.
constexpr size_t pdf_look_ahead = pdf_last_keyword_offset + 10 + 1;

bool pdf_filter_name_matches(const unsigned char* b);

// Where the deflate data of a Flate stream starts, found from the "/" of its
// filter name: offset of "stream", and header length H up to the first deflate byte.
struct PdfStreamStart {
  int keyword_offset = -1;
  int header_length = -1;
  bool found() const { return header_length > 0; }
};

// Offset of the first "stream" at 12..4089, or -1. Reads `pdf_look_ahead` bytes.
int find_pdf_stream_keyword(const unsigned char* b);
// Checks the line end and zLib header after the keyword at `keyword_offset`.
PdfStreamStart locate_pdf_deflate_data(const unsigned char* b, int keyword_offset);

struct PdfImageSize {
  int64_t width = 0;
  int64_t height = 0;
  int64_t bits_per_component = 0;
  bool complete() const { return width != 0 && height != 0 && bits_per_component != 0; }
};

// Image keys of the last dictionary opened in `text` (the bytes before "stream").
PdfImageSize parse_pdf_image_size(const unsigned char* text, size_t length);
