/*
 * Turns INI text into settings, one line at a time. A file is first read whole into memory and
 * passed to read_ini_text, so both sources take the same path: strip the comment, cut at the first
 * equals sign, normalise both halves and hand them to apply_ini_key. One IniReadState spans all
 * lines of a read, and the ignore positions are indexed once, after the last line.
 */
#include "app/ini.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "app/ini_keys.h"
#include "app/banner.h"
#include "app/settings.h"

namespace {

constexpr size_t longest_key_or_value = 255;

// Keys and values compare without spaces and case, so "  Fast_Mode = ON"
// and "fast_mode=on" mean the same.
std::string normalised(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') continue;
    out.push_back(char(std::tolower(c)));
  }
  if (out.size() > longest_key_or_value) out.resize(longest_key_or_value);
  return out;
}

void apply_line(std::string line, IniReadState& state) {
  // getline leaves the carriage return of a CRLF ending in place; kept, it would become part of
  // the value, and "on" would no longer match.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t comment = line.find(';');
  if (comment != std::string::npos) line.resize(comment);
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  const std::string key = normalised(line.substr(0, equals));
  if (key.empty()) return;
  apply_ini_key(key, normalised(line.substr(equals + 1)), state);
}

void read_lines(std::istream& in) {
  IniReadState state;
  std::string line;
  while (std::getline(in, line)) apply_line(line, state);
}

}  // namespace

void read_ini_text(const std::string& text) {
  std::istringstream in(text);
  read_lines(in);
  index_ignore_positions();
}

void read_ini_file(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  read_ini_text(text);
}

void write_default_ini(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, ";; Tarnel Oskin v%i.%i.%i %s %s - %s version - INI file\n", version_major, version_minor,
               version_patch, platform_name(), word_size_name(), release_stage);
  std::fputs(";; Use a semicolon (;) for comments\n\n", f);
  std::fputs(default_ini_body(), f);
  std::fclose(f);
}
