// The drawing layer: what an editor's paint draws with.
//
// A Surface is an image of opaque pixels (a Cairo image surface) that can be saved as PNG. A
// Context is the drawing context the host hands to paint: solid brushes and pens, rectangle
// fills and one-pixel lines, with these rules —
//   - colours are 0x00BBGGRR (the top byte is ignored);
//   - fillRect covers left <= x < right and top <= y < bottom;
//   - lineTo draws from the current position up to, not including, the end point (Bresenham's
//     pixels, a tie keeping the minor coordinate), then moves there; a pen of width w > 1 stamps a
//     w x w square on each pixel; pen style 5 draws nothing, every other style draws solid;
//   - no anti-aliasing; everything outside the surface is clipped;
//   - selectObject answers the previously selected object of the same kind (a fresh context
//     holds a black one-pixel pen and a white brush, which cannot be deleted); unknown
//     handles are refused (null or 0) and never followed; a selected object is not deleted;
//   - results: 1 for success, 0 for a refused call.
// A Context without a surface draws nothing; with `record` it keeps every call, which is what
// tests look at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mp/interfaces.h"

struct _cairo_surface;

namespace host::drawing {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// 0x00BBGGRR from its parts.
constexpr uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue) {
    return (blue & 0xFF) << 16 | (green & 0xFF) << 8 | (red & 0xFF);
}

class Surface {
  public:
    // Throws Error when the size is not 1..32767 in each direction or Cairo cannot make it.
    Surface(int32_t width, int32_t height, uint32_t colour = 0);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // 0x00BBGGRR of a pixel; 0xFFFFFFFF outside the surface.
    uint32_t pixel(int32_t x, int32_t y) const;
    void fill(uint32_t colour);
    // Clipped to the surface; right and bottom exclusive.
    void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
    void plot(int32_t x, int32_t y, uint32_t colour);

    // Writes a PNG with each pixel magnified to a scale x scale square (1..64). Throws Error
    // naming the file when it cannot be written.
    void savePng(const std::filesystem::path& file, int32_t scale = 1) const;
    // The same PNG as bytes. Throws Error when the scale does not fit.
    std::vector<uint8_t> encodePng(int32_t scale = 1) const;

  private:
    friend class Context;
    uint32_t* row(int32_t y) const;
    template <class Write>
    void writePng(const std::string& name, int32_t scale, const Write& write) const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    _cairo_surface* surface_ = nullptr;
    unsigned char* data_ = nullptr;
    int32_t stride_ = 0;
};

// One call on a recording context. Handles appear as serial numbers: 1, 2, ... in order of
// creation, -1 the initial pen, -2 the initial brush, 0 null or unknown.
struct DrawCall {
    enum class Kind {
        CreateSolidBrush,
        FillRect,
        CreatePen,
        SelectObject,
        DeleteObject,
        MoveTo,
        LineTo
    };
    Kind kind = Kind::MoveTo;
    int32_t a = 0, b = 0, c = 0, d = 0; // rectangle (left, top, right, bottom), point (a, b),
                                        // pen (style a, width b)
    uint32_t colour = 0;                // brushes and pens
    int32_t object = 0;                 // the handle passed (fillRect: the brush)
    int32_t result = 0;                 // the result; for create and select the handle given

    bool operator==(const DrawCall&) const = default;
};

class Context : public mp::DrawingContext {
  public:
    explicit Context(Surface* surface, bool record = false);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void* createSolidBrush(uint32_t colour) override;
    int32_t fillRect(const mp::MpRect* rect, void* brush) override;
    void* createPen(int32_t style, int32_t width, uint32_t colour) override;
    void* selectObject(void* handle) override;
    int32_t deleteObject(void* handle) override;
    int32_t moveTo(int32_t x, int32_t y) override;
    int32_t lineTo(int32_t x, int32_t y) override;

    const std::vector<DrawCall>& calls() const { return calls_; }
    // Objects created and not deleted yet.
    int32_t liveObjects() const { return static_cast<int32_t>(objects_.size()); }

  private:
    struct Object {
        int32_t serial = 0;
        bool pen = false;
        int32_t style = 0;
        int32_t width = 1;
        uint32_t colour = 0;
    };

    Object* find(void* handle);
    void record(const DrawCall& call);
    void line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool includeEnd);

    Surface* surface_;
    bool record_;
    std::vector<DrawCall> calls_;
    std::vector<std::unique_ptr<Object>> objects_;
    Object stockPen_;
    Object stockBrush_;
    Object* pen_;
    Object* brush_;
    int32_t serials_ = 0;
    int32_t x_ = 0;
    int32_t y_ = 0;
};

// A context that keeps every call; with a surface it also draws.
class RecordingContext : public Context {
  public:
    explicit RecordingContext(Surface* surface = nullptr) : Context(surface, true) {}
};

} // namespace host::drawing
