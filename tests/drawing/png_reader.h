// Reads a PNG back for tests that look at written pictures.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace png_test {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0x00BBGGRR, row by row

    // Row-major index with no bounds check; x and y must lie inside the picture.
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Throws on an unreadable file, destroying the error surface cairo returns first.
inline Picture readPng(const std::filesystem::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error(file.string() + ": not a readable PNG");
    }
    Picture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < picture.height; ++y) {
        // Rows are addressed through the stride, which can exceed width times four bytes.
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint32_t w = row[x];
            // Each 32-bit word holds red in bits 16–23 and blue in bits 0–7; swapping them and
            // dropping the top byte gives 0x00BBGGRR.
            picture.pixels.push_back((w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16 & 0xFF));
        }
    }
    cairo_surface_destroy(surface);
    return picture;
}

} // namespace png_test
