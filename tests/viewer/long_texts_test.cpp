// Texts of any length, and piles of combining marks, drawn by the canvas's painter, the picture renderer and the
// panels: what reaches the vertex buffers stays within what 16-bit indices number, marks stacked past what shows
// are left out without changing a pixel, and a long line shows as far as the canvas reaches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/app.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

using namespace db;
using viewer::DrawList;
using viewer::FontFamily;
using viewer::Rgba;
using viewer::TextAnchor;

const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark: no advance of its own

std::string repeated(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

viewer::FontOptions with_acute() {
    viewer::FontOptions options;
    options.extra_glyphs = {0x0301};  // as a design naming cells with it asks for
    return options;
}

// A mark alone draws left of the pen, over where a letter before it would be: the text starts clear of the edge.
DrawList text_list(const std::string& text, float size, float angle = 0, float x = 150) {
    DrawList list;
    list.text({x, 40}, TextAnchor::TopLeft, text, size, FontFamily::Proportional, Rgba{255, 255, 255, 255}, angle);
    return list;
}

struct Case {
    const char* name;
    std::string text;
    float angle;
};

std::vector<Case> cases() {
    return {
        {"17,000 marks alone", repeated(kAcute, 17000), 0},
        {"a letter under 17,000 marks", "A" + repeated(kAcute, 17000), 0},
        {"100,000 letters on one line", std::string(100000, 'n'), 0},
        {"letters each under 50 marks", repeated("B" + repeated(kAcute, 50) + "yz", 2000), 0},
        {"many long lines", repeated(std::string(5000, 'w') + "\n", 40), 0},
        {"17,000 marks, turned", "A" + repeated(kAcute, 17000), 0.5f},
        {"100,000 letters, turned", std::string(100000, 'n'), 0.5f},
    };
}

// A 400-point canvas shows at most a glyph per point of its width on a line, each under at most the 16 marks
// that show (four vertices a glyph), and only the lines in its 300 points of height.
TEST(LongTexts, ThePainterStaysWithinSixteenBitIndices) {
    viewer::OffscreenPainter painter({{0, 0}, {400, 300}}, with_acute());
    ASSERT_FALSE(painter.error()) << *painter.error();
    const size_t empty = painter.paint(DrawList{});
    for (const Case& c : cases()) {
        for (const float size : {8.0f, 15.0f, 128.0f}) {
            const size_t vertices = painter.paint(text_list(c.text, size, c.angle)) - empty;
            EXPECT_GT(vertices, 0u) << c.name << " at " << size;  // something shows
            EXPECT_LT(vertices, 65536u) << c.name << " at " << size;
        }
    }
    // A pile of marks on one letter shows as the letter and the marks that show.
    EXPECT_LE(painter.paint(text_list("A" + repeated(kAcute, 17000), 15)) - empty, 4u * 17);
}

// Marks beyond the ones that show leave the picture as it is; a long line reaches the canvas's right edge.
TEST(LongTexts, APictureShowsMarksAndLongLinesAsTheyLook) {
    viewer::PictureRenderer renderer(200, 60, with_acute());
    ASSERT_FALSE(renderer.error()) << *renderer.error();
    const viewer::RgbaImage sixteen = renderer.paint(text_list("A" + repeated(kAcute, 16) + "b", 15, 0, 10));
    const viewer::RgbaImage piled = renderer.paint(text_list("A" + repeated(kAcute, 17000) + "b", 15, 0, 10));
    EXPECT_EQ(sixteen.pixels, piled.pixels);
    const viewer::RgbaImage plain = renderer.paint(text_list("Ab", 15, 0, 10));
    EXPECT_NE(plain.pixels, piled.pixels);  // the marks show

    const viewer::RgbaImage line = renderer.paint(text_list(std::string(100000, 'n'), 15, 0, 10));
    const auto inked = [&](uint32_t x0, uint32_t x1) {
        for (uint32_t y = 40; y < 60; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                if (line.at(x, y)[0] > 128) return true;
        return false;
    };
    EXPECT_TRUE(inked(10, 20));
    EXPECT_TRUE(inked(185, 200));
}

// The panels list, and the inspector names, cells whose names are piles of marks or longer than any panel is
// wide: each row is drawn, and the frame ends as any other.
TEST(LongTexts, PanelsShowEveryKindOfName) {
    const std::vector<std::string> names = {repeated(kAcute, 17000), std::string(100000, 'n'),
                                            repeated("B" + repeated(kAcute, 50) + "yz", 2000)};
    Library lib("names");
    Cell top("top");
    for (const std::string& name : names) {
        Cell cell(name);
        cell.add_shape({1}, geo::Shape{geo::Rectangle{{0, 0}, {100, 100}}});
        top.add_instance({name, lib.add_cell(cell), {{0, 0}, geo::Orientation::R0}}, lib);
    }
    lib.add_cell(top);
    viewer::LayoutViewer app(Design(Technology(), lib));
    viewer::OffscreenUi ui({1200, 800}, with_acute());
    ASSERT_FALSE(ui.error()) << *ui.error();
    viewer::OffscreenUi::Options options;
    options.open_headers = true;
    options.record = true;
    const viewer::OffscreenUi::Frame frame = ui.frame(app, options);
    for (const std::string& name : names) {
        const auto drawn = [&](const std::string& text) {
            for (const auto& w : frame.drawn)
                if (w.text == text) return true;
            return false;
        };
        EXPECT_TRUE(drawn("  " + name)) << name.size();                        // the cell list's row
        EXPECT_TRUE(drawn(name + " (" + name + ")")) << name.size();          // the tree's row under "top"
    }
}

}  // namespace
