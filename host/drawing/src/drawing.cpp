// The drawing layer on a Cairo image surface.
#include "host/drawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace host::drawing {

namespace {

constexpr int32_t kMaxSide = 32767; // Cairo's limit for an image surface

// 0x00BBGGRR to the surface's native 0x00RRGGBB word, and back.
uint32_t toNative(uint32_t colour) {
    // Swaps the red and blue bytes and drops the top byte, so 0x00332211 becomes 0x00112233. The
    // swap is its own inverse, which is why fromNative below uses the same formula.
    return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}
uint32_t fromNative(uint32_t word) {
    return (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16 & 0xFF);
}

constexpr int32_t kNullPen = 5;   // pen style that draws nothing
constexpr int32_t kStockPen = -1; // serial numbers of the initial objects
constexpr int32_t kStockBrush = -2;

// Lines longer than this are clipped to the surface before they are stepped, so that no
// placement, however wild, makes a paint slow. Shorter ones are stepped whole, pixel-exact.
constexpr int64_t kExactSpan = 1 << 16;

} // namespace

// ---------------------------------------------------------------------------------------------
// Surface

Surface::Surface(int32_t width, int32_t height, uint32_t colour) : width_(width), height_(height) {
    // Sides are checked before Cairo is asked, so a bad size throws with the size in the message
    // rather than as a Cairo status.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        throw Error("surface of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels: each side must be 1.." + std::to_string(kMaxSide));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // When creation fails, the status text is read first and the failed surface is destroyed
    // before throwing.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        const char* why = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        throw Error(std::string("cannot make an image surface: ") + why);
    }
    // Flushing comes before the pixel words are touched directly. data_ and stride_ are kept for
    // the surface's whole life, and rows are addressed by stride, not by width * 4.
    cairo_surface_flush(surface_);
    data_ = cairo_image_surface_get_data(surface_);
    stride_ = cairo_image_surface_get_stride(surface_);
    fill(colour);
}

Surface::~Surface() {
    cairo_surface_destroy(surface_);
}

uint32_t* Surface::row(int32_t y) const {
    // The multiplication is done in ptrdiff_t so that y * stride cannot overflow int. Callers must
    // pass an in-range y.
    return reinterpret_cast<uint32_t*>(data_ + static_cast<ptrdiff_t>(y) * stride_);
}

uint32_t Surface::pixel(int32_t x, int32_t y) const {
    // No pixel inside the surface can answer 0xFFFFFFFF, because fromNative always leaves the top
    // byte zero.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFF;
    return fromNative(row(y)[x]);
}

void Surface::fill(uint32_t colour) {
    fillRect(0, 0, width_, height_, colour);
}

void Surface::fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
    // A rectangle that is empty, inverted or off the surface fills nothing. Example: left 10,
    // right 5 gives x0 = 10, x1 = 5, and std::max(x0, x1) makes the fill range [10, 10). If bottom
    // <= top, the row loop never runs.
    const int32_t x0 = std::max(left, 0), x1 = std::min(right, width_);
    const int32_t y0 = std::max(top, 0), y1 = std::min(bottom, height_);
    const uint32_t word = toNative(colour);
    for (int32_t y = y0; y < y1; ++y)
        std::fill(row(y) + x0, row(y) + std::max(x0, x1), word);
}

void Surface::plot(int32_t x, int32_t y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    row(y)[x] = toNative(colour);
}

namespace {

// Cairo's PNG stream callback: each chunk is appended to the vector passed as closure, and it
// always reports success.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

template <class Write>
void Surface::writePng(const std::string& name, int32_t scale, const Write& write) const {
    // The product is taken in int64_t so it cannot overflow. Example: a 600-pixel side at scale 64
    // would be 38400 > 32767 and throws, while 100 at scale 64 is 6400 and passes.
    if (scale < 1 || scale > 64 || static_cast<int64_t>(width_) * scale > kMaxSide ||
        static_cast<int64_t>(height_) * scale > kMaxSide)
        throw Error(name + ": scale " + std::to_string(scale) + " does not fit (1..64, at most " +
                    std::to_string(kMaxSide) + " pixels a side)");
    // Pixels were written outside Cairo's drawing calls, so Cairo is told the surface changed
    // before it encodes it.
    cairo_surface_mark_dirty(surface_);
    cairo_surface_t* out = surface_;
    if (scale > 1) {
        // Nearest-neighbour magnification: target (x, y) copies source (x / scale, y / scale). At
        // scale 3, target columns 0..2 all take source column 0.
        out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_ * scale, height_ * scale);
        if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(out);
            throw Error(name + ": cannot make the magnified image");
        }
        cairo_surface_flush(out);
        unsigned char* data = cairo_image_surface_get_data(out);
        const int32_t stride = cairo_image_surface_get_stride(out);
        for (int32_t y = 0; y < height_ * scale; ++y) {
            auto* target = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
            const uint32_t* source = row(y / scale);
            for (int32_t x = 0; x < width_ * scale; ++x)
                target[x] = source[x / scale];
        }
        cairo_surface_mark_dirty(out);
    }
    const cairo_status_t status = write(out);
    // The magnified copy is released before the status is checked, so it is freed even when
    // writing fails.
    if (out != surface_) cairo_surface_destroy(out);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Error(name + ": cannot write the PNG: " + cairo_status_to_string(status));
}

void Surface::savePng(const std::filesystem::path& file, int32_t scale) const {
    const std::string name = file.string();
    // name outlives the lambda call, and the same string serves as both the file argument and the
    // error message.
    writePng(name, scale,
             [&](cairo_surface_t* out) { return cairo_surface_write_to_png(out, name.c_str()); });
}

std::vector<uint8_t> Surface::encodePng(int32_t scale) const {
    std::vector<uint8_t> bytes;
    writePng("the panel", scale, [&](cairo_surface_t* out) {
        return cairo_surface_write_to_png_stream(out, appendBytes, &bytes);
    });
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Context

Context::Context(Surface* surface, bool record)
    : surface_(surface), record_(record), pen_(&stockPen_), brush_(&stockBrush_) {
    // The stock pen keeps Object's defaults of width 1 and style 0 and draws black. The stock
    // brush is white.
    stockPen_.serial = kStockPen;
    stockPen_.pen = true;
    stockPen_.colour = 0;
    stockBrush_.serial = kStockBrush;
    stockBrush_.colour = 0xFFFFFF;
}

Context::~Context() = default;

// Handles are compared as addresses and only matched ones are dereferenced, so an unknown or
// deleted handle gives null. The search over live objects is linear.
Context::Object* Context::find(void* handle) {
    if (!handle) return nullptr;
    if (handle == &stockPen_) return &stockPen_;
    if (handle == &stockBrush_) return &stockBrush_;
    for (auto& object : objects_)
        if (object.get() == handle) return object.get();
    return nullptr;
}

void Context::record(const DrawCall& call) {
    if (record_) calls_.push_back(call);
}

void* Context::createSolidBrush(uint32_t colour) {
    auto object = std::make_unique<Object>();
    // Serials start at 1 and are never reused, even after a deletion. The object lives behind a
    // unique_ptr, so its address, which is the handle, stays fixed while objects_ grows.
    object->serial = ++serials_;
    object->colour = colour;
    DrawCall call;
    call.kind = DrawCall::Kind::CreateSolidBrush;
    call.colour = colour;
    call.result = object->serial;
    record(call);
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

// The brush passed is used, not the selected one. The call is refused when rect is null, the brush
// is unknown, or the handle is a pen. A refused call is still recorded, with the rectangle when
// there is one.
int32_t Context::fillRect(const mp::MpRect* rect, void* brush) {
    DrawCall call;
    call.kind = DrawCall::Kind::FillRect;
    const Object* object = find(brush);
    call.object = object ? object->serial : 0;
    if (rect) {
        call.a = rect->left;
        call.b = rect->top;
        call.c = rect->right;
        call.d = rect->bottom;
    }
    call.result = rect && object && !object->pen ? 1 : 0;
    if (call.result && surface_)
        surface_->fillRect(rect->left, rect->top, rect->right, rect->bottom, object->colour);
    record(call);
    return call.result;
}

void* Context::createPen(int32_t style, int32_t width, uint32_t colour) {
    auto object = std::make_unique<Object>();
    object->serial = ++serials_;
    object->pen = true;
    object->style = style;
    // Only the drawn width is raised to 1; the recorded call keeps the width as given.
    // createPen(0, 0, c) records b = 0 and draws one pixel.
    object->width = std::max(width, 1);
    object->colour = colour;
    DrawCall call;
    call.kind = DrawCall::Kind::CreatePen;
    call.a = style;
    call.b = width;
    call.colour = colour;
    call.result = object->serial;
    record(call);
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

void* Context::selectObject(void* handle) {
    DrawCall call;
    call.kind = DrawCall::Kind::SelectObject;
    Object* object = find(handle);
    call.object = object ? object->serial : 0;
    Object* previous = nullptr;
    if (object) {
        // The slot follows the object's kind, so selecting a pen never replaces the brush. An
        // unknown handle changes nothing and answers null.
        Object*& slot = object->pen ? pen_ : brush_;
        previous = slot;
        slot = object;
    }
    call.result = previous ? previous->serial : 0;
    record(call);
    return previous;
}

int32_t Context::deleteObject(void* handle) {
    DrawCall call;
    call.kind = DrawCall::Kind::DeleteObject;
    Object* object = find(handle);
    call.object = object ? object->serial : 0;
    // Any object still in a pen or brush slot is kept, whichever it is.
    if (!object || object == pen_ || object == brush_) {
        call.result = 0; // unknown, or still selected: kept
    } else {
        call.result = 1;
        // An unselected stock object reports success but is not erased, so it stays findable and
        // can be selected again.
        if (object != &stockPen_ && object != &stockBrush_)
            std::erase_if(objects_, [&](const auto& o) { return o.get() == object; });
    }
    record(call);
    return call.result;
}

int32_t Context::moveTo(int32_t x, int32_t y) {
    DrawCall call;
    call.kind = DrawCall::Kind::MoveTo;
    call.a = x;
    call.b = y;
    call.result = 1;
    record(call);
    x_ = x;
    y_ = y;
    return 1;
}

// The pen's serial is recorded before drawing. Without a surface, or with pen style 5, the
// position still moves.
int32_t Context::lineTo(int32_t x, int32_t y) {
    DrawCall call;
    call.kind = DrawCall::Kind::LineTo;
    call.a = x;
    call.b = y;
    call.result = 1;
    call.object = pen_->serial;
    record(call);
    // The end point is excluded, so consecutive lineTo calls do not paint a shared corner twice.
    if (surface_ && pen_->style != kNullPen) line(x_, y_, x, y, false);
    x_ = x;
    y_ = y;
    return 1;
}

void Context::line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool includeEnd) {
    // The clip box is the surface grown by width + 1 on every side, so a wide pen whose centre
    // lies just outside can still reach edge pixels.
    if (std::max(std::abs(x1 - x0), std::abs(y1 - y0)) > kExactSpan) {
        // Liang-Barsky against the surface grown by the pen's reach.
        const double margin = pen_->width + 1.0;
        const double lo[2] = {-margin, -margin};
        const double hi[2] = {surface_->width() - 1 + margin, surface_->height() - 1 + margin};
        const double p0[2] = {static_cast<double>(x0), static_cast<double>(y0)};
        const double d[2] = {static_cast<double>(x1 - x0), static_cast<double>(y1 - y0)};
        double t0 = 0.0, t1 = 1.0;
        // An axis with no movement either lies inside the box or the whole line is skipped.
        // Otherwise [t0, t1] narrows to the part inside the box, and an empty range draws nothing.
        for (int axis = 0; axis < 2; ++axis) {
            if (d[axis] == 0.0) {
                if (p0[axis] < lo[axis] || p0[axis] > hi[axis]) return;
                continue;
            }
            double ta = (lo[axis] - p0[axis]) / d[axis], tb = (hi[axis] - p0[axis]) / d[axis];
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1) return;
        }
        // When the true end lies beyond the box, the clipped end is a real pixel of the line, so
        // it is stamped too.
        const bool endClipped = t1 < 1.0;
        const int64_t cx0 = std::llround(p0[0] + t0 * d[0]), cy0 = std::llround(p0[1] + t0 * d[1]);
        const int64_t cx1 = std::llround(p0[0] + t1 * d[0]), cy1 = std::llround(p0[1] + t1 * d[1]);
        x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
        includeEnd = includeEnd || endClipped;
    }
    // Each pixel of the line stamps the pen: one pixel, or a width x width square around it.
    const uint32_t word = toNative(pen_->colour);
    // Width 3 gives from -1, to 1, a centred 3 x 3 square. Width 4 gives from -1, to 2, so an even
    // square reaches one pixel further right and down.
    const int64_t width = pen_->width, from = -(width - 1) / 2, to = width / 2;
    const auto w = static_cast<uint64_t>(surface_->width());
    const auto h = static_cast<uint64_t>(surface_->height());
    unsigned char* const data = surface_->data_;
    const int64_t stride = surface_->stride_;
    // Casting to uint64_t turns negative coordinates into huge values, so a single comparison
    // clips both sides.
    auto put = [&](uint64_t sx, uint64_t sy) {
        if (sx < w && sy < h)
            reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(sy) * stride)[sx] = word;
    };
    auto stamp = [&](int64_t px, int64_t py) {
        if (width == 1) {
            put(static_cast<uint64_t>(px), static_cast<uint64_t>(py));
            return;
        }
        for (int64_t dy = from; dy <= to; ++dy)
            for (int64_t dx = from; dx <= to; ++dx) {
                put(static_cast<uint64_t>(px + dx), static_cast<uint64_t>(py + dy));
            }
    };
    // Bresenham's decision per step of the major axis; a tie keeps the minor coordinate. The
    // step is written without branches: the decision follows the line's slope, which a branch
    // predictor cannot learn.
    const int64_t adx = std::abs(x1 - x0), ady = std::abs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t x = x0, y = y0;
    auto walk = [&](int64_t& major, int64_t& minor, int64_t majorStep, int64_t minorStep,
                    int64_t majorSpan, int64_t minorSpan) {
        // Example (0,0) to (4,2): keep 4, bend -4, d starts at 0. The stamped pixels are (0,0),
        // (1,0), (2,1), (3,1); d == 0 at the first step is the tie that keeps y. major and minor
        // alias x and y, which stamp reads.
        const int64_t keep = 2 * minorSpan, bend = 2 * minorSpan - 2 * majorSpan;
        int64_t d = 2 * minorSpan - majorSpan;
        for (int64_t step = 0; step < majorSpan; ++step) {
            stamp(x, y);
            const bool turn = d > 0;
            minor += turn ? minorStep : 0;
            d += turn ? bend : keep;
            major += majorStep;
        }
    };
    // With adx >= ady a diagonal steps along x. A zero-length line stamps nothing here.
    if (adx >= ady)
        walk(x, y, sx, sy, adx, ady);
    else
        walk(y, x, sy, sx, ady, adx);
    // The end pixel is stamped only when asked for or when the end was clipped.
    if (includeEnd) stamp(x1, y1);
}

} // namespace host::drawing
