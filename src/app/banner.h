#pragma once

constexpr int version_major = 0;
constexpr int version_minor = 4;
constexpr int version_patch = 7;
constexpr const char* release_stage = "ALPHA";

// The platform this binary was built for, as the banner names it.
const char* platform_name();
const char* word_size_name();

void print_banner();
const char* default_ini_body();
