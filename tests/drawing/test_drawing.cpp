// The drawing layer: exclusive edges, lines without their end point, objects and handles,
// clipping, PNG output.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "host/drawing.h"
#include "png_reader.h"

using host::drawing::Context;
using host::drawing::DrawCall;
using host::drawing::RecordingContext;
using host::drawing::rgb;
using host::drawing::Surface;

namespace {

// The background differs from the ink, so inked() finds exactly the pixels a call touched.
constexpr uint32_t kBack = rgb(1, 2, 3);
constexpr uint32_t kInk = rgb(200, 100, 50);

using Pixels = std::set<std::pair<int32_t, int32_t>>;

// Every pixel of the surface that is not the background.
Pixels inked(const Surface& surface) {
    Pixels out;
    for (int32_t y = 0; y < surface.height(); ++y)
        for (int32_t x = 0; x < surface.width(); ++x)
            if (surface.pixel(x, y) != kBack) out.insert({x, y});
    return out;
}

// Draws one polyline with a one-pixel pen of kInk on a fresh 16 x 16 surface.
Pixels polyline(std::initializer_list<std::pair<int32_t, int32_t>> points, int32_t width = 1,
                int32_t style = 0) {
    // Points must be non-empty, since the first is dereferenced for moveTo; the pen stays selected
    // until the surface is discarded.
    Surface surface(16, 16, kBack);
    Context dc(&surface);
    void* pen = dc.createPen(style, width, kInk);
    dc.selectObject(pen);
    auto p = points.begin();
    dc.moveTo(p->first, p->second);
    for (++p; p != points.end(); ++p)
        dc.lineTo(p->first, p->second);
    return inked(surface);
}

} // namespace

TEST(Drawing, FillCoversLeftTopButNotRightBottom) {
    Surface surface(10, 10, kBack);
    Context dc(&surface);
    void* brush = dc.createSolidBrush(kInk);
    // Fields are left, top, right, bottom: x runs 2..4 and y 3..5, nine pixels, leaving the right
    // and bottom edges out.
    const mp::MpRect rect{2, 3, 5, 6};
    // A successful fill returns 1.
    EXPECT_EQ(dc.fillRect(&rect, brush), 1);
    Pixels want;
    for (int32_t y = 3; y < 6; ++y)
        for (int32_t x = 2; x < 5; ++x)
            want.insert({x, y});
    EXPECT_EQ(inked(surface), want);
    EXPECT_EQ(surface.pixel(3, 4), kInk); // colours are 0x00BBGGRR both ways
    // Inverted and empty rectangles cover nothing; a rectangle past the edges is clipped.
    const mp::MpRect inverted{5, 5, 2, 2}, empty{4, 4, 4, 8},
        huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    Surface other(4, 4, kBack);
    Context dc2(&other);
    void* b2 = dc2.createSolidBrush(kInk);
    dc2.fillRect(&inverted, b2);
    dc2.fillRect(&empty, b2);
    EXPECT_TRUE(inked(other).empty());
    dc2.fillRect(&huge, b2);
    EXPECT_EQ(inked(other).size(), 16u);
}

TEST(Drawing, LineToStopsBeforeItsEndPoint) {
    struct Case {
        const char* what;
        Pixels got, want;
    };
    // Shallow slope: at x = 1 the exact y is 0.5 and at x = 3 it is 1.5, and both land on the
    // lower row. The three-pixel pen stamps only the 3 x 3 square around the start, since the end
    // point (6, 5) is left out. The clipped row ends at x = 15 because x = 18 is the excluded end
    // and 16..17 lie off the surface.
    const Case cases[] = {
        {"horizontal", polyline({{1, 1}, {5, 1}}), {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"leftwards", polyline({{5, 1}, {1, 1}}), {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {"vertical", polyline({{2, 4}, {2, 1}}), {{2, 4}, {2, 3}, {2, 2}}},
        {"diagonal", polyline({{0, 0}, {3, 3}}), {{0, 0}, {1, 1}, {2, 2}}},
        {"zero length", polyline({{7, 7}, {7, 7}}), {}},
        {"polyline joints once, last point left out",
         polyline({{0, 0}, {2, 0}, {2, 2}}),
         {{0, 0}, {1, 0}, {2, 0}, {2, 1}}},
        {"shallow slope", polyline({{0, 0}, {4, 2}}), {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"null pen", polyline({{0, 0}, {5, 0}}, 1, 5), {}},
        {"three-pixel pen",
         polyline({{5, 5}, {6, 5}}, 3),
         {{4, 4}, {5, 4}, {6, 4}, {4, 5}, {5, 5}, {6, 5}, {4, 6}, {5, 6}, {6, 6}}},
        {"clipped at the edges", polyline({{-3, 15}, {18, 15}}),
         [] {
             Pixels row;
             for (int32_t x = 0; x < 16; ++x)
                 row.insert({x, 15});
             return row;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

// However far a line reaches, it is drawn where it crosses the surface, and quickly.
TEST(Drawing, WildCoordinatesAreClipped) {
    // A row spanning the whole int range still yields exactly the 16 visible pixels, both edge
    // pixels included.
    const Pixels across = polyline({{INT_MIN, 6}, {INT_MAX, 6}});
    EXPECT_EQ(across.size(), 16u);
    EXPECT_TRUE(across.count({0, 6}) && across.count({15, 6}));
    // A vertical line at x = INT_MIN never crosses the surface.
    EXPECT_TRUE(polyline({{INT_MIN, INT_MIN}, {INT_MIN, INT_MAX}}).empty());
    // The diagonal touches only pixels (k, k) for k from 0 to 15.
    EXPECT_EQ(polyline({{-100000, -100000}, {100000, 100000}}).size(), 16u); // the diagonal
}

TEST(Drawing, ObjectsAndHandles) {
    RecordingContext dc;
    void* pen = dc.createPen(0, 1, kInk);
    void* brush = dc.createSolidBrush(kInk);
    // A context starts with a stock pen, returned by the first pen selection.
    void* stockPen = dc.selectObject(pen);
    ASSERT_NE(stockPen, nullptr);
    void* stockBrush = dc.selectObject(brush);
    EXPECT_EQ(dc.selectObject(stockPen), pen);     // the previous pen
    EXPECT_EQ(dc.selectObject(stockBrush), brush); // the previous brush
    int unknown = 0;
    // Selecting an unknown pointer or null returns null and changes nothing.
    EXPECT_EQ(dc.selectObject(&unknown), nullptr); // never followed
    EXPECT_EQ(dc.selectObject(nullptr), nullptr);
    EXPECT_EQ(dc.deleteObject(&unknown), 0);
    EXPECT_EQ(dc.fillRect(nullptr, brush), 0);
    const mp::MpRect rect{0, 0, 1, 1};
    EXPECT_EQ(dc.fillRect(&rect, pen), 0);   // a pen is no brush
    // deleteObject returns 0 for a selected object, an unknown one or one already deleted, and 1
    // only when it frees an object.
    EXPECT_EQ(dc.deleteObject(stockPen), 0); // selected: kept
    dc.selectObject(pen);
    EXPECT_EQ(dc.deleteObject(pen), 0);
    dc.selectObject(stockPen);
    // Only the created pen and brush count as live; stock objects do not.
    EXPECT_EQ(dc.liveObjects(), 2);
    EXPECT_EQ(dc.deleteObject(pen), 1);
    EXPECT_EQ(dc.deleteObject(pen), 0); // already gone
    EXPECT_EQ(dc.deleteObject(brush), 1);
    EXPECT_EQ(dc.liveObjects(), 0);
    // The record names handles by serial number.
    const auto& calls = dc.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, DrawCall::Kind::CreatePen);
    // Created objects are numbered from 1 in creation order, and the stock pen appears as −1.
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[1].kind, DrawCall::Kind::CreateSolidBrush);
    EXPECT_EQ(calls[1].result, 2);
    EXPECT_EQ(calls[2].kind, DrawCall::Kind::SelectObject);
    EXPECT_EQ(calls[2].object, 1);
    EXPECT_EQ(calls[2].result, -1); // the initial pen
}

TEST(Drawing, PngIsMagnifiedPixelForPixel) {
    Surface surface(3, 2, kBack);
    surface.plot(1, 0, kInk);
    surface.plot(2, 1, rgb(0, 255, 0));
    const auto file = std::filesystem::temp_directory_path() /
                      ("zemo-drawing-" + std::to_string(getpid()) + ".png");
    surface.savePng(file, 4);
    const auto picture = png_test::readPng(file);
    // Removed before the assertions, so a failing ASSERT cannot leave the file behind.
    std::filesystem::remove(file);
    // A 3 x 2 surface at scale 4 becomes 12 x 8, each source pixel a 4 x 4 block.
    ASSERT_EQ(picture.width, 12);
    ASSERT_EQ(picture.height, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x)
            EXPECT_EQ(picture.at(x, y), surface.pixel(x / 4, y / 4)) << x << "," << y;
}

TEST(Drawing, BadSizesAndPathsAreRefused) {
    EXPECT_THROW(Surface(0, 5), host::drawing::Error);
    EXPECT_THROW(Surface(5, 40000), host::drawing::Error);
    Surface surface(4, 4);
    EXPECT_THROW(surface.savePng("/nonexistent-folder/x.png"), host::drawing::Error);
    // Scales 0 and 65 are refused, while scale 4 is accepted in the PNG test.
    EXPECT_THROW(surface.savePng("/tmp/x.png", 0), host::drawing::Error);
    EXPECT_THROW(surface.savePng("/tmp/x.png", 65), host::drawing::Error);
    // Reads outside the surface return 0xFFFFFFFF, which no 0x00BBGGRR colour can equal.
    EXPECT_EQ(surface.pixel(-1, 0), 0xFFFFFFFFu);
}
