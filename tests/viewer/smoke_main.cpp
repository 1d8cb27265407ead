// viewer_smoke: opens the viewer window on a demo canvas and two demo panels, to try the toolkit layer by hand and
// for the end-to-end test. The right or middle button drags the canvas, the wheel zooms about the pointer.
//
// Standard output, one line each, flushed at once (the end-to-end test reads them):
//   canvas X0 Y0 X1 Y1      the canvas rectangle, whenever it changes
//   scroll DELTA AT X Y     a frame with wheel movement
//   drag DX DY              a frame of a canvas drag
//   pointer in X Y | pointer out
//   rect NAME X0 Y0 X1 Y1   where a panel widget is (filter field, clear button, layer check boxes), when it moves
//   filter TEXT             the filter field's text, when the user changes it
//   layer NAME on|off       a layer check box, when the user ticks or unticks it
//   answered MS             how long the window took to answer the last input (FrameInput::answered_ms), when it
//                           changes
//   asked N frames F        (--interruptible, on SIGUSR1) the interrupted hook has been asked N times, and F
//                           frames have been drawn
//   closed                  run_window returned normally
// A failure to run the window is printed on standard error and ends the program with status 1.
//
//   viewer_smoke [--twice] [--fail] [--interruptible] [--title TEXT]
//     --twice: open the window again after it is closed; --fail: the canvas throws on its fifth frame;
//     --interruptible: SIGINT closes the window through WindowOptions::interrupted, as an interpreter's Ctrl+C
//     does (its handlers, like an interpreter's, are installed without SA_RESTART)

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewer/toolkit/toolkit.hpp"

namespace {

using viewer::DrawList;
using viewer::FontFamily;
using viewer::Point;
using viewer::Rect;
using viewer::Rgba;
using viewer::TextAnchor;

constexpr float kGridStep = 50;  // points between grid lines at zoom 1

// The demo mesh: kMeshColumns × kMeshRows quads of one point, four vertices each (200,000 vertices), in row order;
// the last quarter of the rows is orange, the rest blue, so the far end of the mesh is easy to find.
constexpr int kMeshColumns = 250;
constexpr int kMeshRows = 200;
constexpr Point kMeshOrigin{-330, 60};  // world position of the mesh's top-left corner
constexpr Rgba kMeshBlue = Rgba::opaque(40, 150, 230);
constexpr Rgba kMeshOrange = Rgba::opaque(240, 150, 40);

// The long outlines: kLongOutline points each, more than ImGui can stroke or fill in one go.
constexpr int kLongOutline = 40000;
constexpr Point kWaveStart{-330, -60};
constexpr float kWaveLength = 320;
constexpr Rgba kWaveColour = Rgba::opaque(100, 220, 255);
constexpr Point kDiscCentre{250, -40};
constexpr float kDiscRadius = 45;
constexpr Rgba kDiscFill = Rgba::opaque(110, 70, 170);
constexpr Rgba kDiscStroke = Rgba::opaque(255, 140, 200);

struct Layer {
    const char* name;
    Rgba colour;
    bool visible;
};

class SmokeApp final : public viewer::App {
public:
    explicit SmokeApp(bool fail) : fail_(fail) {
        for (int row = 0; row < kMeshRows; ++row) {
            for (int col = 0; col < kMeshColumns; ++col) {
                const auto first = static_cast<uint32_t>(mesh_world_.size());
                const float x = kMeshOrigin.x + col, y = kMeshOrigin.y + row;
                mesh_world_.insert(mesh_world_.end(), {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}});
                const Rgba c = row >= kMeshRows * 3 / 4 ? kMeshOrange : kMeshBlue;
                mesh_colours_.insert(mesh_colours_.end(), {c, c, c, c});
                mesh_indices_.insert(mesh_indices_.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
            }
        }
    }

    int frames() const { return frames_; }

    void panels(viewer::Ui& ui) override {
        ui.side_panel(viewer::Side::Left, "navigator", 200, [&] { navigator(ui); });
        ui.side_panel(viewer::Side::Right, "structure", 300, [&] { structure(ui); });
    }

    void canvas(const Rect& area, const viewer::FrameInput& input, DrawList& out) override {
        if (++frames_ == 5 && fail_) throw std::runtime_error("the demo canvas failed on purpose");
        report(area, input);
        if (area.is_empty()) return;
        origin_ = {area.min.x + area.width() / 2 + pan_.x, area.min.y + area.height() / 2 + pan_.y};
        if (input.pointer && area.contains(*input.pointer) && input.scroll_y != 0) zoom_about(*input.pointer, input.scroll_y);
        pan_.x += input.drag_delta.x;
        pan_.y += input.drag_delta.y;
        origin_ = {area.min.x + area.width() / 2 + pan_.x, area.min.y + area.height() / 2 + pan_.y};

        grid(area, out);
        shapes(out);
        texts(out);
        out.text({area.min.x + 10, area.min.y + 10}, TextAnchor::TopLeft, "Grid: 1 \xC2\xB5m", 12,
                 FontFamily::Monospace, Rgba::opaque(255, 255, 255));
    }

private:
    Point screen(Point world) const { return {origin_.x + world.x * zoom_, origin_.y + world.y * zoom_}; }

    void zoom_about(Point pointer, float scroll) {
        const float factor = std::pow(1.002f, scroll);
        // Keep the world point under the pointer where it is.
        const Point world{(pointer.x - origin_.x) / zoom_, (pointer.y - origin_.y) / zoom_};
        zoom_ *= factor;
        pan_.x += (origin_.x + world.x * zoom_ / factor) - (origin_.x + world.x * zoom_);
        pan_.y += (origin_.y + world.y * zoom_ / factor) - (origin_.y + world.y * zoom_);
    }

    void report(const Rect& area, const viewer::FrameInput& input) {
        if (area != last_area_) {
            std::printf("canvas %g %g %g %g\n", area.min.x, area.min.y, area.max.x, area.max.y);
            last_area_ = area;
        }
        if (input.pointer.has_value() != pointer_in_) {
            pointer_in_ = input.pointer.has_value();
            if (pointer_in_) {
                std::printf("pointer in %g %g\n", input.pointer->x, input.pointer->y);
            } else {
                std::printf("pointer out\n");
            }
        }
        if (input.scroll_y != 0 && input.pointer) {
            std::printf("scroll %g at %g %g\n", input.scroll_y, input.pointer->x, input.pointer->y);
        }
        if (input.drag_delta != Point{}) std::printf("drag %g %g\n", input.drag_delta.x, input.drag_delta.y);
        if (input.answered_ms != last_answered_) {
            std::printf("answered %.3f\n", static_cast<double>(input.answered_ms));
            last_answered_ = input.answered_ms;
        }
        std::fflush(stdout);
    }

    // Lines every kGridStep × zoom points through the origin; one-point lines on pixel centres, the two-point axes
    // on pixel edges, so both are crisp.
    void grid(const Rect& area, DrawList& out) const {
        const float step = kGridStep * zoom_;
        if (step < 4) return;
        const Rgba minor = Rgba::opaque(40, 40, 40), axis = Rgba::opaque(80, 80, 80);
        for (float x = origin_.x - std::floor((origin_.x - area.min.x) / step) * step; x < area.max.x; x += step) {
            const float px = std::floor(x) + 0.5f;
            out.line({px, area.min.y}, {px, area.max.y}, 1, minor);
        }
        for (float y = origin_.y - std::floor((origin_.y - area.min.y) / step) * step; y < area.max.y; y += step) {
            const float py = std::floor(y) + 0.5f;
            out.line({area.min.x, py}, {area.max.x, py}, 1, minor);
        }
        const float ox = std::round(origin_.x), oy = std::round(origin_.y);
        out.line({ox, area.min.y}, {ox, area.max.y}, 2, axis);
        out.line({area.min.x, oy}, {area.max.x, oy}, 2, axis);
    }

    void shapes(DrawList& out) {
        // Layer-like rectangles: translucent fill with an outline in the layer colour. The corners sit on pixel
        // centres (at zoom 1), where a one-point outline centred on the edge covers exactly one pixel row.
        for (size_t i = 0; i < layers_.size(); ++i) {
            if (!layers_[i].visible) continue;
            const Rgba c = layers_[i].colour;
            const Rgba fill = Rgba::from_straight(c.r, c.g, c.b, 77);
            const float x = 40.5f + 70.0f * static_cast<float>(i), y = 40.5f + 25.0f * static_cast<float>(i);
            out.rect({screen({x, y}), screen({x + 150, y + 90})}, 0, fill, 1, c);
        }
        out.rect({screen({40, 200}), screen({140, 250})}, 8, Rgba::opaque(70, 70, 90), 2, Rgba::opaque(200, 200, 230));

        mesh_screen_.resize(mesh_world_.size());
        for (size_t i = 0; i < mesh_world_.size(); ++i) mesh_screen_[i] = screen(mesh_world_[i]);
        out.mesh(mesh_screen_, mesh_colours_, mesh_indices_);

        out.circle(screen({260, 300}), 20 * zoom_, Rgba::opaque(255, 220, 0));
        std::vector<Point> hexagon;
        for (int k = 0; k < 6; ++k) {
            const float a = static_cast<float>(k) * 3.14159265f / 3;
            hexagon.push_back(screen({120 + 40 * std::cos(a), 300 + 40 * std::sin(a)}));
        }
        out.polyline(hexagon, true, Rgba::from_straight(120, 200, 120, 90), 2, Rgba::opaque(120, 200, 120));
        const Point zigzag[] = {screen({20, 360}), screen({60, 330}), screen({100, 360}), screen({140, 330}),
                                screen({180, 360})};
        out.polyline(zigzag, false, Rgba::transparent(), 3, Rgba::opaque(230, 90, 90));

        // Outlines longer than one draw reservation holds: a wave and a filled, outlined disc of kLongOutline
        // points each.
        long_outline_.clear();
        for (int i = 0; i < kLongOutline; ++i) {
            const float t = static_cast<float>(i) / kLongOutline;
            long_outline_.push_back(screen({kWaveStart.x + kWaveLength * t, kWaveStart.y + 15 * std::sin(t * 20)}));
        }
        out.polyline(long_outline_, false, Rgba::transparent(), 2, kWaveColour);
        long_outline_.clear();
        for (int i = 0; i < kLongOutline; ++i) {
            const float a = 2 * 3.14159265f * static_cast<float>(i) / kLongOutline;
            long_outline_.push_back(screen({kDiscCentre.x + kDiscRadius * std::cos(a),
                                            kDiscCentre.y + kDiscRadius * std::sin(a)}));
        }
        out.polyline(long_outline_, true, kDiscFill, 2, kDiscStroke);
    }

    void texts(DrawList& out) const {
        const float sizes[] = {6, 12, 24, 64, 128};
        float y = -360;
        for (float size : sizes) {
            const std::string text = "Layout " + std::to_string(static_cast<int>(size)) + " pt \xC2\xB5";
            out.text(screen({-330, y}), TextAnchor::TopLeft, text, size, FontFamily::Proportional,
                     Rgba::opaque(230, 230, 230));
            y += size + 6;
        }
        const Point corner = screen({320, 200});
        out.text(corner, TextAnchor::BottomRight, "bottom-right anchor", 14, FontFamily::Monospace,
                 Rgba::opaque(160, 160, 160));
        out.text(screen({40, 40}), TextAnchor::BottomLeft, "TOP", 18, FontFamily::Proportional,
                 Rgba::opaque(255, 255, 255));
        // A text of more than 4 KB, which goes out a line at a time: two short lines, then one of 7,000 bytes.
        std::string long_text = "long text\nsecond line\n";
        for (int i = 0; i < 1000; ++i) long_text += "µ-long";
        out.text(screen({-330, 366}), TextAnchor::TopLeft, long_text, 12, FontFamily::Monospace,
                 Rgba::opaque(200, 200, 120));
    }

    void navigator(viewer::Ui& ui) {
        ui.heading("Cells");
        ui.horizontal([&] {
            ui.label("Filter:");
            const float spacing = 8;
            const auto field = ui.text_field("filter", filter_, ui.available_width() - ui.frame_height() - spacing);
            track("filter", field);
            const auto clear = ui.button("x");
            track("clear", clear);
            if (clear.clicked) filter_.clear();
            if (field.changed || clear.clicked) std::printf("filter %s\n", filter_.c_str());
        });
        ui.separator();
        ui.id_scope("cell_list_scroll", [&] {
            ui.scroll_area("cells", 300, [&] {
                for (size_t i = 0; i < cells_.size(); ++i) {
                    const std::string& name = cells_[i];
                    if (!filter_.empty() && name.find(filter_) == std::string::npos) continue;
                    ui.id_scope(std::to_string(i), [&] {
                        const std::string text = (i == 0 ? "* " : "  ") + name;
                        if (ui.selectable_button(text, selected_ == i).clicked) selected_ = i;
                    });
                }
            });
        });
        ui.separator();
        ui.label("Hierarchy:");
        ui.scroll_area("hierarchy", 200, [&] {
            const auto header = ui.collapsing("TOP", "hier_Id(0)_TOP", false, [&] {
                if (ui.selectable_label("i1 (INV)", selected_ == 1).clicked) selected_ = 1;
                if (ui.selectable_label("i2 (NAND2)", selected_ == 2).clicked) selected_ = 2;
            });
            if (header.clicked) selected_ = 0;
            if (selected_ == 0) ui.outline(header.rect, 1, Rgba::opaque(173, 216, 230));
        });
        ui.separator();
        ui.checkbox("Show DRC Boundaries", show_boundaries_);
        ui.checkbox("Show Instance Origins", show_origins_);
        ui.separator();
        ui.heading("Layers");
        ui.scroll_area("layers", 0, [&] {
            for (Layer& layer : layers_) {
                ui.id_scope(layer.name, [&] {
                    ui.horizontal([&] {
                        ui.swatch(layer.colour, 15, 2);
                        const auto box = ui.checkbox(layer.name, layer.visible);
                        track(layer.name, box);
                        if (box.changed) std::printf("layer %s %s\n", layer.name, layer.visible ? "on" : "off");
                    });
                });
            }
        });
        ui.separator();
        ui.label("Instructions:");
        ui.small_label("- Right Click: Pan");
        ui.small_label("- Scroll: Zoom");
    }

    // Prints where a widget is whenever that changes, so the end-to-end test can aim at it.
    void track(const std::string& name, const viewer::Response& response) {
        Rect& last = widget_rects_[name];
        if (last == response.rect) return;
        last = response.rect;
        std::printf("rect %s %g %g %g %g\n", name.c_str(), last.min.x, last.min.y, last.max.x, last.max.y);
    }

    void structure(viewer::Ui& ui) {
        ui.heading("Design Structure");
        ui.separator();
        ui.scroll_area("inspector", 0, [&] {
            ui.collapsing("Design", "", true, [&] {
                ui.collapsing("Technology (DBU: 1000)", "", false, [&] {
                    ui.label("Layers Definitions:");
                    for (const Layer& layer : layers_) {
                        ui.horizontal([&] {
                            ui.label(std::string("Name: ") + layer.name);
                            ui.swatch(layer.colour, 10, 1);
                        });
                    }
                });
                ui.collapsing("Library: demo", "", true, [&] {
                    for (const std::string& cell : cells_) {
                        ui.collapsing("Cell: " + cell, "", cell == "TOP", [&] {
                            ui.label("Boundary: AABB { min: Vertex { x: 0, y: 0 }, max: Vertex { x: 2000, y: 500 } }");
                            ui.small_label("Target Stats: 2 layers, 0 instances");
                        });
                    }
                });
            });
        });
    }

    bool fail_;
    int frames_ = 0;  // canvases drawn
    std::vector<Point> mesh_world_, mesh_screen_, long_outline_;
    std::vector<Rgba> mesh_colours_;
    std::vector<uint32_t> mesh_indices_;
    Point pan_{}, origin_{};
    float zoom_ = 1;
    Rect last_area_{};
    float last_answered_ = -1;
    std::map<std::string, Rect> widget_rects_;
    bool pointer_in_ = false;

    std::string filter_;
    std::vector<std::string> cells_{"TOP", "INV", "NAND2", "via1", "pad##ring", "a_rather_long_cell_name_x4"};
    size_t selected_ = 0;
    bool show_boundaries_ = true, show_origins_ = true;
    std::vector<Layer> layers_{{"metal1", Rgba::opaque(40, 90, 200), true},
                               {"metal2", Rgba::opaque(200, 60, 60), true},
                               {"poly", Rgba::opaque(60, 180, 80), true}};
};

// Set by the --interruptible handlers, read by the interrupted hook.
volatile sig_atomic_t g_stop = 0;    // SIGINT came
volatile sig_atomic_t g_report = 0;  // SIGUSR1 came

extern "C" void on_stop(int) { g_stop = 1; }
extern "C" void on_report(int) { g_report = 1; }

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    viewer::WindowOptions options;
    options.title = "viewer smoke";
    int runs = 1;
    bool fail = false, interruptible = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--twice") == 0) {
            runs = 2;
        } else if (std::strcmp(argv[i], "--fail") == 0) {
            fail = true;
        } else if (std::strcmp(argv[i], "--interruptible") == 0) {
            interruptible = true;
        } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            options.title = argv[++i];
        } else {
            std::fprintf(stderr, "usage: viewer_smoke [--twice] [--fail] [--interruptible] [--title TEXT]\n");
            return 2;
        }
    }
    if (interruptible) {
        install(SIGINT, on_stop);
        install(SIGUSR1, on_report);
    }
    for (int run = 0; run < runs; ++run) {
        SmokeApp app(fail);
        int asked = 0;
        g_stop = 0;
        if (interruptible) {
            options.interrupted = [&] {
                ++asked;
                if (g_report) {
                    g_report = 0;
                    std::printf("asked %d frames %d\n", asked, app.frames());
                    std::fflush(stdout);
                }
                return g_stop != 0;
            };
        }
        if (auto error = viewer::run_window(options, app)) {
            std::fprintf(stderr, "viewer_smoke: %s\n", error->c_str());
            return 1;
        }
        std::printf("closed\n");
        std::fflush(stdout);
    }
    return 0;
}
