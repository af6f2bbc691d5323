/*
 * Draws frequency responses as curves on a chart with a log-frequency axis and a linear dB axis,
 * renders it into an RGB image and writes it as a PNG. writePlot sets the margins from the widest
 * legend label and draws the grid, frame and labels. It then samples each curve's Spectrum once
 * per pixel column and adds the legend. Last, it streams the image into a host::OutputFile and
 * commits that file only when Cairo reports success. Curves past the end of the fixed palette
 * repeat its colours but are drawn dashed.
 */
#include "plot.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <memory>

#include "host/output_file.h"
#include "host/types.h"

namespace response {

namespace {

struct Rgb {
    double r, g, b;
};

// A qualitative palette that stays distinct for the colour-blind.
constexpr Rgb PALETTE[] = {{0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17},
                           {0.84, 0.15, 0.16}, {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29},
                           {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}, {0.74, 0.74, 0.13},
                           {0.09, 0.75, 0.81}};
// Ten entries. Curve i takes colour i modulo this count, and from the eleventh curve on the lines
// are dashed.
constexpr size_t PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];

// 2000 Hz becomes "2k" and 500 Hz becomes "500".
std::string hzLabel(double hz) {
    char text[16];
    if (hz >= 1000.0)
        std::snprintf(text, sizeof text, "%gk", hz / 1000.0);
    else
        std::snprintf(text, sizeof text, "%g", hz);
    return text;
}

double textWidth(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// An alignX of 0, 0.5 or 1 puts x at the left, centre or right of the text. alignY moves the
// baseline down by that share of the text height, so the text sits roughly centred on y.
void text(cairo_t* cr, double x, double y, const std::string& s, double alignX,
          double alignY = 0.35) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - e.x_advance * alignX, y + e.height * alignY);
    cairo_show_text(cr, s.c_str());
}

} // namespace

void writePlot(const std::filesystem::path& png, const std::vector<PlotCurve>& curves,
               const PlotSettings& s) {
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height),
                    cairo_surface_destroy);
    Context context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13.0);

    double legendWidth = 0.0;
    for (const auto& c : curves)
        legendWidth = std::max(legendWidth, textWidth(cr, c.label));
    const double left = 62.0, top = 44.0, bottom = 50.0;
    // Leaves room for the legend swatch (14 to 38 px past x1) and its label (from 44 px), capped
    // at 45% of the width. A 120 px label in a 1000 px image leaves x1 at 820.
    const double right = std::min(legendWidth + 60.0, s.width * 0.45);
    const double x0 = left, x1 = s.width - right, y0 = top, y1 = s.height - bottom;
    const double logLow = std::log10(s.lowHz), logHigh = std::log10(s.highHz);
    // Maps log10 of the frequency linearly onto x0..x1: from 20 Hz to 20 kHz, 1 kHz lands about
    // 57% of the way across. yOf is flipped because image y grows downward.
    auto xOf = [&](double hz) {
        return x0 + (x1 - x0) * (std::log10(hz) - logLow) / (logHigh - logLow);
    };
    auto yOf = [&](double db) { return y1 - (y1 - y0) * (db - s.minDb) / (s.maxDb - s.minDb); };

    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // Grid: 1-2-5 steps in frequency, 10 dB steps in gain; 0 dB and decades darker.
    cairo_set_line_width(cr, 1.0);
    // Starts at the decade at or below lowHz. For 20 Hz that is 10, whose 10 Hz line is then
    // skipped. The 0.1% slack keeps the end lines even when pow rounds a little.
    for (double decade = std::pow(10.0, std::floor(logLow)); decade <= s.highHz; decade *= 10.0) {
        for (double step : {1.0, 2.0, 5.0}) {
            const double hz = decade * step;
            if (hz < s.lowHz * 0.999 || hz > s.highHz * 1.001) continue;
            // Rounding to a pixel and adding half keeps each 1 px line on a single pixel column
            // instead of blurring it over two.
            const double x = std::round(xOf(hz)) + 0.5;
            const double shade = step == 1.0 ? 0.78 : 0.88;
            cairo_set_source_rgb(cr, shade, shade, shade);
            cairo_move_to(cr, x, y0);
            cairo_line_to(cr, x, y1);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            text(cr, x, y1 + 16.0, hzLabel(hz), 0.5);
        }
    }
    // Starts at the first multiple of 10 at or above minDb, so a minDb of -55 starts the lines at
    // -50.
    for (double db = std::ceil(s.minDb / 10.0) * 10.0; db <= s.maxDb; db += 10.0) {
        const double y = std::round(yOf(db)) + 0.5;
        const double shade = db == 0.0 ? 0.55 : 0.85;
        cairo_set_source_rgb(cr, shade, shade, shade);
        cairo_move_to(cr, x0, y);
        cairo_line_to(cr, x1, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        char label[16];
        std::snprintf(label, sizeof label, "%+g", db);
        // %+g would print "+0" for zero, so the zero label is written plainly.
        text(cr, x0 - 6.0, y, db == 0.0 ? "0" : label, 1.0);
    }
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, (x0 + x1) / 2.0, s.height - 12.0, "frequency (Hz)", 0.5);
    cairo_save(cr);
    cairo_translate(cr, 16.0, (y0 + y1) / 2.0);
    cairo_rotate(cr, -M_PI / 2.0);
    text(cr, 0.0, 0.0, "gain (dB)", 0.5);
    cairo_restore(cr);
    cairo_set_font_size(cr, 16.0);
    text(cr, (x0 + x1) / 2.0, 22.0, s.title, 0.5);
    cairo_set_font_size(cr, 13.0);

    // Curves, one point per pixel column, clipped to the plot area.
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t i = 0; i < curves.size(); ++i) {
        const Rgb& c = PALETTE[i % PALETTE_SIZE];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        const double dash[] = {6.0, 3.0};
        // A dash count of 0 turns dashing off. The dash is set for every curve because the context
        // keeps the last one set.
        cairo_set_dash(cr, dash, i < PALETTE_SIZE ? 0 : 2, 0.0);
        for (double x = x0; x <= x1; x += 1.0) {
            // Inverse of xOf, giving the frequency of this pixel column, and each curve needs a
            // non-null spectrum here. The clamp keeps off-scale gains 20 dB past the edges,
            // outside the clip, so steep drops draw as lines leaving the frame instead of running
            // to huge coordinates.
            const double hz = std::pow(10.0, logLow + (logHigh - logLow) * (x - x0) / (x1 - x0));
            const double db =
                std::clamp(curves[i].spectrum->gainDb(hz), s.minDb - 20.0, s.maxDb + 20.0);
            if (x == x0)
                cairo_move_to(cr, x, yOf(db));
            else
                cairo_line_to(cr, x, yOf(db));
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);

    // Legend beside the plot.
    for (size_t i = 0; i < curves.size(); ++i) {
        const Rgb& c = PALETTE[i % PALETTE_SIZE];
        const double y = y0 + 10.0 + 20.0 * static_cast<double>(i);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, 3.0);
        const double dash[] = {6.0, 3.0};
        cairo_set_dash(cr, dash, i < PALETTE_SIZE ? 0 : 2, 0.0);
        cairo_move_to(cr, x1 + 14.0, y);
        cairo_line_to(cr, x1 + 38.0, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        text(cr, x1 + 44.0, y, curves[i].label, 0.0);
    }

    // Completes all drawing before the pixels are read for encoding.
    cairo_surface_flush(surface.get());
    host::OutputFile out(png);
    // An exception must not pass through Cairo's C stream callback. A HostError therefore becomes
    // a write-error status, which makes the stream call fail and leads to the HostError thrown
    // below.
    auto write = [](void* file, const unsigned char* data, unsigned int length) {
        try {
            static_cast<host::OutputFile*>(file)->write(data, length);
        } catch (const host::HostError&) {
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface.get(), write, &out) != CAIRO_STATUS_SUCCESS)
        throw host::HostError(out.name() + ": cannot write the plot");
    // Reached only after the whole PNG has been written.
    out.commit();
}

} // namespace response
