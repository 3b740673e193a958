#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Inflates a compressed shader (zlib or gzip wrapper, detected from its
// header) into at most `capacity` bytes. False when the stream is damaged,
// cut short, or does not end within the capacity; `out` then holds nothing.
bool LYRInflateShader(const uint8_t* data, size_t size, size_t capacity, std::vector<uint8_t>* out);
