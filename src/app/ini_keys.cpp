/*
 * Maps one normalised key and value to a field of settings() and prints what was set.
 * apply_ini_key picks a handler by key, and the handler checks, stores and reports the value.
 * On/off keys share one table, while numbers, filters, type letters, level pairs and position
 * lists have parsers of their own. The caller must pass the same IniReadState for every line of a
 * read, since handlers use it to notice repeated lines. A refused value ends the process inside
 * the handler, so control returns only after the line was applied.
 */
#include "app/ini_keys.h"

#include <cstdio>
#include <cstdlib>

#include "app/errors.h"
#include "app/settings.h"

namespace {

// ---- on/off keys -------------------------------------------------------

struct SwitchKey {
  const char* key;
  // Pointer to member: it selects the bool of Settings that the row controls, so one function
  // serves every row.
  bool Settings::*field;
  const char* on_message;
  const char* off_message;
  // Passed to fatal as a printf format with the value as its one argument, so it must hold exactly
  // one %s.
  const char* error_format;
};

const SwitchKey switch_keys[] = {
    {"verbose", &Settings::Verbose, "INI: Enabled verbose mode\n", "INI: Disabled verbose mode\n",
     "ERROR: Invalid verbose value: %s\n"},
    {"fast_mode", &Settings::Fast_Mode, "INI: Enabled fast mode\n", "INI: Disabled fast mode\n",
     "ERROR: Invalid fast mode value: %s\n"},
    {"preserve_extension", &Settings::Preserve_Extension, "INI: Preserve extension\n",
     "INI: Not preserve extension\n", "ERROR: Invalid Preserve extension mode: %s\n"},
    {"intense_mode", &Settings::Intense_Mode, "INI: Enabled intense mode\n", "INI: Disabled intense mode\n",
     "ERROR: Invalid intense mode value: %s\n"},
    {"brute_mode", &Settings::Brute_Mode, "INI: Enabled brute mode\n", "INI: Disabled brute mode\n",
     "ERROR: Invalid brute mode value: %s\n"},
    {"pdf_bmp_mode", &Settings::PDF_BMP_Mode, "INI: Enabled PDF BMP mode\n", "INI: Disabled PDF BMP mode\n",
     "ERROR: Invalid PDF BMP mode value: %s\n"},
    {"jpg_progressive_only", &Settings::JPG_progressive_only, "INI: Enabled progressive only JPG mode\n",
     "INI: Disabled progressive only JPG mode\n", "ERROR: Invalid progressive only JPG mode value: %s\n"},
    {"mjpeg_recompression", &Settings::MJPEG_recompression, "INI: Enabled MJPEG recompression\n",
     "INI: Disabled MJPEG recompression\n", "ERROR: Invalid MJPEG recompression value: %s\n"},
};

// Only the exact words on and off are accepted; "1", "true" or an empty value ends the process. A
// switch may appear on several lines, and the last one wins.
void apply_switch(const SwitchKey& key, const std::string& value) {
  if (value == "on") {
    settings().*key.field = true;
    std::printf("%s", key.on_message);
  } else if (value == "off") {
    settings().*key.field = false;
    std::printf("%s", key.off_message);
  } else {
    fatal(1, KeyWait::yes, key.error_format, value.c_str());
  }
}

// ---- numeric keys ------------------------------------------------------

// Every character adds (code - '0') times its place value, digit or not;
// the eleventh character from the right would wrap the 32-bit place value.
struct IniNumber {
  uint64_t value = 0;
  bool overflow = false;
};

// Walks the text from its last character, so the place value starts at 1 and grows tenfold: "120"
// sums 0*1, 2*10 and 1*100. Empty text gives 0. With `wide` the 64-bit sum is returned, otherwise
// the sum modulo 2^32, so "4294967297" gives 4294967297 or 1.
IniNumber parse_number(const std::string& text, bool wide) {
  IniNumber number;
  uint32_t place = 1;
  uint32_t narrow_sum = 0;
  size_t from_right = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it, ++from_right) {
    // Counts characters, not magnitude: eleven digits are refused even when the leading ones are
    // zeros.
    if (from_right == 10) {
      number.overflow = true;
      return number;
    }
    const int term = int(static_cast<unsigned char>(*it)) - '0';
    narrow_sum += uint32_t(term) * place;
    number.value += uint64_t(int64_t(term)) * place;
    place *= 10;
  }
  if (!wide) number.value = narrow_sum;
  return number;
}

// Handlers call this before they store anything: the first line sets its flag, a second one ends
// the process with the given code.
void once(bool& seen, int error_code) {
  if (seen) error_exit(error_code);
  seen = true;
}

void apply_minimal_size(const std::string& value, IniReadState& state) {
  once(state.minimal_size, 9);
  const IniNumber n = parse_number(value, false);
  if (n.overflow) error_exit(6);
  settings().Minimal_Size = uint32_t(n.value);
  settings().minimal_size_given = true;
  std::printf("INI: Set minimal identical byte size to %i\n", int32_t(settings().Minimal_Size));
}

void apply_lzma_memory(const std::string& value, IniReadState& state) {
  once(state.lzma_memory, 16);
  const IniNumber n = parse_number(value, true);
  if (n.overflow) end_process(1, KeyWait::no);
  settings().LZMA_Maximal_Memory = n.value;
  if (n.value != 0) std::printf("INI: Set LZMA maximal memory to %llu MiB\n", static_cast<unsigned long long>(n.value));
}

void apply_lzma_threads(const std::string& value, IniReadState& state) {
  once(state.lzma_threads, 17);
  const IniNumber n = parse_number(value, false);
  if (n.overflow) end_process(1, KeyWait::no);
  settings().LZMA_Thread_Count = uint32_t(n.value);
  // The count is taken as signed here, so 0 and values from 2147483648 up are stored without a
  // message.
  if (int32_t(n.value) > 0) std::printf("INI: Set LZMA thread count to %i\n", int32_t(settings().LZMA_Thread_Count));
}

void apply_recursion_depth(const std::string& value, IniReadState& state) {
  once(state.recursion_depth, 8);
  const IniNumber n = parse_number(value, false);
  if (n.overflow) error_exit(7);
  settings().Maximal_Recursion_Depth = uint32_t(n.value);
  std::printf("INI: Set maximal recursion depth to %i\n", int32_t(settings().Maximal_Recursion_Depth));
}

// ---- compression method ------------------------------------------------

void apply_compression_method(const std::string& value) {
  static const char* const messages[] = {"INI: Using no compression method\n",
                                         "INI: Using bZip2 compression method\n",
                                         "INI: Using lzma2 multithreaded compression method\n"};
  // Exactly one character is required, so "02" and an empty value are refused, and the digit is
  // then a valid index from 0 to 2 into the messages.
  if (value.size() != 1 || value[0] < '0' || value[0] > '2')
    fatal(1, KeyWait::yes, "ERROR: Invalid compression method value: %s\n", value.c_str());
  settings().Compression_Method = value[0] - '0';
  std::printf("%s", messages[settings().Compression_Method]);
}

// ---- LZMA filters ------------------------------------------------------

constexpr uint32_t delta_min = 1, delta_max = 256;

// Reads the distance after a "d"; returns the index after its digits.
size_t parse_delta_distance(const std::string& value, size_t at) {
  if (at >= value.size() || value[at] < '0' || value[at] > '9')
    fatal(1, KeyWait::yes, "ERROR: LZMA delta filter must be followed by a distance (%d..%d)\n", int(delta_min),
          int(delta_max));
  uint64_t distance = 0;
  while (at < value.size() && value[at] >= '0' && value[at] <= '9') {
    // Growth stops once the distance passes 256, so it never exceeds 2569 and cannot wrap however
    // many digits follow; the loop still consumes them.
    if (distance <= delta_max) distance = distance * 10 + uint64_t(value[at] - '0');
    ++at;
  }
  if (distance < delta_min || distance > delta_max)
    fatal(1, KeyWait::yes, "ERROR: LZMA delta filter distance must be in range %d..%d\n", int(delta_min),
          int(delta_max));
  settings().LZMA_Filters.delta_distance = uint32_t(distance);
  // For "d16x" the function starts at index 1, reads 16 and returns 3, so the filter loop goes on
  // with the x.
  return at;
}

void apply_lzma_filters(const std::string& value, IniReadState& state) {
  once(state.lzma_filters, 18);
  LzmaFilterFlags& f = settings().LZMA_Filters;
  int count = 0;
  for (size_t i = 0; i < value.size();) {
    const char letter = value[i++];
    switch (letter) {
      case 'x': f.x86 = true; break;
      case 'p': f.powerpc = true; break;
      case 'i': f.ia64 = true; break;
      case 'a': f.arm = true; break;
      case 't': f.armthumb = true; break;
      case 's': f.sparc = true; break;
      case 'd':
        f.delta = true;
        i = parse_delta_distance(value, i);
        break;
      default: fatal(1, KeyWait::yes, "ERROR: Unknown LZMA filter type \"%c\"\n", letter);
    }
    // Counts the letters read, not distinct filters, so "xxxx" is refused too. A delta counts
    // once, whatever its distance.
    if (++count > 3) fatal(1, KeyWait::yes, "ERROR: Only up to 3 LZMA filters can be used at the same time\n");
  }
}

// ---- compression types -------------------------------------------------

struct TypeLetter {
  char letter;
  bool CompressionTypes::*flag;
};

const TypeLetter type_letters[] = {
    {'p', &CompressionTypes::pdf}, {'z', &CompressionTypes::zip},   {'g', &CompressionTypes::gzip},
    {'n', &CompressionTypes::png}, {'f', &CompressionTypes::gif},   {'j', &CompressionTypes::jpg},
    {'s', &CompressionTypes::swf}, {'m', &CompressionTypes::base64}, {'b', &CompressionTypes::bzip2},
    {'3', &CompressionTypes::mp3},
};

struct TypeReport {
  const char* name;
  bool CompressionTypes::*flag;
};

const TypeReport type_reports[] = {
    {"PDF", &CompressionTypes::pdf}, {"ZIP", &CompressionTypes::zip},       {"GZip", &CompressionTypes::gzip},
    {"PNG", &CompressionTypes::png}, {"GIF", &CompressionTypes::gif},       {"JPG", &CompressionTypes::jpg},
    {"MP3", &CompressionTypes::mp3}, {"SWF", &CompressionTypes::swf},       {"Base64", &CompressionTypes::base64},
    {"bZip2", &CompressionTypes::bzip2},
};

// Gives every type the opposite state first, then the requested one to the listed letters.
// Enabling "pz" leaves just PDF and ZIP on; disabling "pz" leaves just those two off. An empty
// value therefore turns everything off when enabling and everything on when disabling.
void apply_compression_types(const std::string& value, bool enable, IniReadState& state) {
  // Both keys share this flag, because each line sets all the types and a second one would wipe
  // out the first.
  if (state.compression_types)
    fatal(1, KeyWait::yes, "ERROR: Both Compression_types_enable and Compression_types_disable used.\n");
  state.compression_types = true;
  CompressionTypes& types = settings().types;
  for (const TypeLetter& t : type_letters) types.*t.flag = !enable;
  for (const char c : value) {
    const TypeLetter* match = nullptr;
    for (const TypeLetter& t : type_letters)
      if (t.letter == c) match = &t;
    if (!match) fatal(1, KeyWait::no, "ERROR: Invalid compression type %c\n", c);
    types.*match->flag = enable;
  }
  for (const TypeReport& r : type_reports)
    std::printf("INI: %s compression %s\n", r.name, types.*r.flag ? "enabled" : "disabled");
}

// ---- zLib levels -------------------------------------------------------

bool is_level_digit(char c) { return c >= '1' && c <= '9'; }

void apply_zlib_levels(const std::string& value) {
  auto& table = settings().zLib_Levels;
  // Drops the levels of an earlier line, so the last one wins. Unlisted pairs stay at -1, listed
  // ones become 0.
  table.fill(-1);
  for (size_t p = 0; p < value.size(); p += 3) {
    if (p + 2 < value.size() && value[p + 2] != ',')
      fatal(1, KeyWait::no, "ERROR: zLib levels have to be separated with commas\n");
    // Reached for a single leftover digit, as in "68,9". A trailing comma, as in "68,", just ends
    // the loop and is accepted.
    if (p + 1 >= value.size()) fatal(1, KeyWait::no, "ERROR: Last zLib level is incomplete\n");
    const char first = value[p], second = value[p + 1];
    if (!is_level_digit(first) || !is_level_digit(second))
      fatal(1, KeyWait::yes, "ERROR: Invalid zlib level %c%c\n", first, second);
    // Both digits are 1 to 9, so the index runs from 0 to 80: "68" gives 5 + 9*7 = 68 and "99"
    // gives 8 + 9*8 = 80.
    table[size_t((first - '1') + 9 * (second - '1'))] = 0;
  }
  settings().zlib_levels_given = true;
  std::printf("INI: Set zLib levels\n");
}

// ---- ignore positions --------------------------------------------------

void apply_ignore_positions(const std::string& value, IniReadState& state) {
  // Not cleared here, so several ignore_positions lines add up.
  auto& list = settings().Ignore_Positions;
  int64_t number = 0;
  // Tells the number 0 from an empty item: "5,,0" adds 5 and 0 but nothing for the gap.
  bool pending = false;
  for (const char c : value) {
    if (c >= '0' && c <= '9') {
      const int digit = c - '0';
      // Tested before multiplying, because signed overflow is undefined. After 922337203685477580
      // the digit 7 still fits and gives the largest int64_t; an 8 ends with error 5.
      if (number > (INT64_MAX - digit) / 10) error_exit(5);
      number = number * 10 + digit;
      pending = true;
    } else if (c == ',') {
      if (pending) list.push_back(number);
      number = 0;
      pending = false;
    } else if (c != ' ') {
      fatal(1, KeyWait::yes, "ERROR: Invalid char in ignore_positions: %c\n", c);
    }
  }
  if (pending) list.push_back(number);
  if (!state.ignore_positions) std::printf("INI: Set ignore positions\n");
  state.ignore_positions = true;
}

}  // namespace

// Keys are compared exactly, so they must arrive normalised. A key that passes every test without
// a match is unknown and ends the process.
void apply_ini_key(const std::string& key, const std::string& value, IniReadState& state) {
  if (key == "minimal_size") return apply_minimal_size(value, state);
  if (key == "compression_method") return apply_compression_method(value);
  if (key == "lzma_maximal_memory") return apply_lzma_memory(value, state);
  if (key == "lzma_thread_count") return apply_lzma_threads(value, state);
  if (key == "lzma_filters") return apply_lzma_filters(value, state);
  for (const SwitchKey& s : switch_keys)
    if (key == s.key) return apply_switch(s, value);
  if (key == "compression_types_enable") return apply_compression_types(value, true, state);
  if (key == "compression_types_disable") return apply_compression_types(value, false, state);
  if (key == "zlib_levels") return apply_zlib_levels(value);
  if (key == "maximal_recursion_depth") return apply_recursion_depth(value, state);
  if (key == "ignore_positions") return apply_ignore_positions(value, state);
  fatal(1, KeyWait::yes, "ERROR: Invalid INI parameter: %s\n", key.c_str());
}
