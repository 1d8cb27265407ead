#pragma once
// The toolkit layer's interface: the App a window asks for its frames, the FrameInput and Ui facade it hands it,
// the window's options and run_window, the offscreen harness for tests and benchmarks, and the picture renderer that
// paints a canvas into a PNG file without a window. The window is one native window with a resizable side panel on
// either side and a canvas between them. Everything it shows comes from an App, asked once per frame; what it draws
// reaches the screen through the files beside this one (fonts, painter, ui, presenter, glfw_window, offscreen,
// software_raster, picture, png_file), the only ones that see the GUI toolkit, the window shell or OpenGL.
//
// Frames are drawn on input only: an idle window sleeps in the event wait and uses no processor time. Each burst of
// input gives a few frames, so that hover and release effects settle.

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "viewer/toolkit/draw_list.hpp"

namespace viewer {

// The keys the canvas answers to, as FrameInput reports them.
enum class Key : uint8_t {
    Left, Right, Up, Down,  // the arrow keys
    Escape,
    Plus,       // "+" or "=" on the main keyboard, or the keypad's "+"
    Minus,      // "-" on the main keyboard or the keypad
    Backspace,
    Enter,      // Return or the keypad's Enter
    B, D, R, U,
};

// What the pointer did in this frame, as the canvas needs it.
struct FrameInput {
    std::optional<Point> pointer;  // window coordinates; none when the pointer is outside the window
    bool secondary_down = false;   // right button held
    bool middle_down = false;      // middle button (wheel) held
    Point pointer_delta;           // movement since the last frame; zero when the pointer entered or left
    float scroll_y = 0;            // wheel movement since the last frame, 50 points per notch, positive away
                                   // from the user; only while the pointer is over the window
    Point drag_delta;              // movement this frame of a drag that began on the canvas with the right or
                                   // middle button; zero otherwise
    bool fit_requested = false;    // the fit key (F, without Ctrl, Alt or Super) was pressed in this frame while no
                                   // text field takes keys
    float answered_ms = -1;        // how long the window took to answer the last input it took in: from the
                                   // arrival of the input to the end of showing the frame that took it (drawing
                                   // and painting included); negative until it has answered one
    // The primary (left) button. Presses and releases come in frames of their own, after the movement before them.
    bool primary_down = false;      // held in this frame
    bool primary_pressed = false;   // went down in this frame with the pointer over the canvas
    bool primary_released = false;  // went up in this frame, wherever the pointer is
    bool shift = false;             // modifiers held in this frame
    bool ctrl = false;
    bool alt = false;
    // The keys of Key pressed in this frame (the arrows, Plus and Minus also each time they repeat while held), one
    // bit each, as pressed() reads them; like the fit key, only while no text field takes keys and without Ctrl,
    // Alt or Super.
    uint32_t keys = 0;

    bool pressed(Key k) const { return ((keys >> static_cast<unsigned>(k)) & 1u) != 0; }
    void press(Key k) { keys |= 1u << static_cast<unsigned>(k); }
};

enum class Side : uint8_t { Left, Right };

struct UiState;  // the adapter's per-window state behind Ui

// What a widget did in this frame.
struct Response {
    bool clicked = false;  // clicked with the primary button (a header: opened or closed by it)
    bool changed = false;  // the value bound to the widget was changed by the user
    bool hovered = false;
    Rect rect;             // where the widget is, in window coordinates
};

// A borrowed callable: holds the address of a function object for the duration of the call it is passed to, with no
// allocation. Pass a lambda directly (`[&] { ... }`); never keep a Body.
class Body {
public:
    template <class F>
        requires std::invocable<F&> && (!std::same_as<std::remove_cvref_t<F>, Body>)
    Body(F&& f)  // NOLINT(google-explicit-constructor): lambdas convert implicitly
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object) { (*static_cast<std::remove_reference_t<F>*>(object))(); }) {}

    void operator()() const { call_(object_); }

private:
    void* object_;
    void (*call_)(void*);
};

// The immediate-mode face of the panels: the App calls these while its `panels` hook runs, every frame, in the
// order the widgets should appear. Values bound by reference are read and written during the call. A widget's label
// (or its id, where one is given) identifies it within the enclosing id scope: two widgets with the same label in
// one scope share their state, so wrap repeated rows in `id_scope`. Texts are UTF-8 and shown exactly as given.
class Ui {
public:
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // -- Layout ------------------------------------------------------------------------------------------------
    // A full-height panel against the window's left or right edge (or against the previous panel on that side),
    // `default_width` points wide until the user drags its inner edge; never narrower than 96 points. `id` keeps
    // the width from frame to frame. The body fills the panel, which scrolls when the body is taller.
    void side_panel(Side side, std::string_view id, float default_width, Body body);
    // The widgets of the body side by side on one line, as tall as a field or button so that labels line up
    // with them.
    void horizontal(Body body);
    // Every id inside the body is derived from `id` as well, so repeated labels in different scopes stay apart.
    void id_scope(std::string_view id, Body body);
    // A region that scrolls vertically once its content is taller than `max_height` points (no more than the
    // space left in the panel when `max_height` <= 0); shorter content takes only its own height.
    void scroll_area(std::string_view id, float max_height, Body body);
    // A header showing `text` that opens and closes when clicked and runs `body` (indented) while open. The open
    // state is kept under `id`, or under `text` when `id` is empty; `default_open` is the state of a header seen
    // for the first time. Reports the header's click and rectangle.
    Response collapsing(std::string_view text, std::string_view id, bool default_open, Body body);
    // The same header without a body to call, for trees whose depth is the data's: returns whether it is open,
    // and while it is, the widgets that follow are its body (indented), up to the matching `end_collapsing`, so
    // that nesting headers nests no calls. Reports the header's click and rectangle in `response`.
    bool begin_collapsing(std::string_view text, std::string_view id, bool default_open, Response& response);
    // Ends the body of the innermost open header that `begin_collapsing` began.
    void end_collapsing();
    // `begin_collapsing` with a check box on the header, between its arrow and its text, bound to `checked`:
    // for a group whose members the box shows or hides. Reports the box's change in `check`.
    bool begin_checked_collapsing(std::string_view text, std::string_view id, bool default_open, bool& checked,
                                  Response& response, Response& check);

    // -- Widgets -----------------------------------------------------------------------------------------------
    void heading(std::string_view text);
    void label(std::string_view text);
    void small_label(std::string_view text);  // smaller and dimmer: notes and help
    void separator();
    Response checkbox(std::string_view label, bool& value);
    // A single-line field editing `value`; `width` in points, or the rest of the line when <= 0.
    Response text_field(std::string_view id, std::string& value, float width = 0);
    Response button(std::string_view label);
    // A button drawn pressed while `selected`; as wide as its label.
    Response selectable_button(std::string_view label, bool selected);
    // A label as wide as the panel, highlighted while `selected` and when hovered: a row of a list.
    Response selectable_label(std::string_view label, bool selected);
    // A filled rounded square of `size` × `size` points in `colour`; it only senses hovering.
    Response swatch(Rgba colour, float size, float corner_radius);
    // A square of `size` × `size` points showing a fill pattern: the bits of `rows` (row 0 the top, bit 0 the left
    // column; `width` bits a row, 1 to 32) tiled one point per bit in `fill`, inside a one-point frame in `frame`;
    // it only senses hovering. Without rows, no fill: the frame alone.
    Response pattern_swatch(Rgba fill, Rgba frame, std::span<const uint32_t> rows, int width, float size);
    // Strokes `rect` (from a Response) on top of the current panel, e.g. to mark a selected header.
    void outline(Rect rect, float width, Rgba colour);
    // Width in points from the current position to the right edge of the current region.
    float available_width() const;
    // The height of one framed widget (a button, a field): for sizing things to sit beside them.
    float frame_height() const;

    // -- Long lists --------------------------------------------------------------------------------------------
    // A list of a million rows lays out only the rows the user can see: the others are skipped, taking their
    // height without being drawn, so that the region scrolls as if every row were there. The heights below are
    // those of the widgets in a column (not inside `horizontal`), with the spacing to the next widget included, so
    // that n rows take n times as much.
    float header_height() const;       // collapsing: a header
    float label_height() const;        // label, selectable_label
    float small_label_height() const;  // small_label
    float button_height() const;       // button, selectable_button
    // The part of the current region that is in view, from where the next widget would go (0) downwards: a widget
    // from y to y + height is seen when it overlaps [top, bottom). Unbounded when nothing is clipped.
    struct Span {
        float top;
        float bottom;
    };
    Span view_span() const;
    // Moves past widgets `height` points tall in all without drawing them.
    void skip(float height);
    // A header that is not drawn, as `begin_collapsing` with the same text and id would lay it out: its height is
    // skipped, and the return value is whether it is open; while it is, the widgets that follow are its body, up
    // to the matching `end_collapsing`.
    bool skip_collapsing(std::string_view text, std::string_view id, bool default_open);
    // Whether every header is drawn open whatever the user did (a test mode of OffscreenUi): then nothing the
    // app remembers of which headers are open holds.
    bool every_header_open() const;

private:
    friend struct UiState;
    explicit Ui(UiState& state) : state_(state) {}
    UiState& state_;
};

// The application shown in the window. Both hooks run once per frame, `panels` first.
class App {
public:
    virtual ~App() = default;
    // Lays out the side panels through `ui.side_panel`, with their contents; they take their width from the
    // window's edges, and the canvas gets what is left.
    virtual void panels(Ui& ui) = 0;
    // Fills `out`, which arrives empty with `clip` reset, with the canvas for this frame. `area` is the canvas's
    // rectangle in window coordinates (empty when the panels leave no room; `canvas` still runs then).
    virtual void canvas(const Rect& area, const FrameInput& input, DrawList& out) = 0;
};

// The fonts a window bakes when it opens: DejaVu Sans (panels and canvas), Sans Bold (headings) and Sans Mono
// (canvas), each holding the base set of characters (viewer/glyphs.hpp) at every size, and the extra characters
// as far as the texture allows. The toolkit cannot add a glyph once the window is open: a character no font holds
// shows as the replacement glyph ("?").
struct FontOptions {
    std::string directory = "/usr/share/fonts/truetype/dejavu";  // DejaVuSans, DejaVuSans-Bold, DejaVuSansMono .ttf
    // Merged into the fonts that bake extra characters, for those DejaVu Sans lacks (CJK); read only when there
    // are extra characters. A file that cannot be read is left out, and those characters show as the replacement.
    std::string fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
    // Characters beyond the base set that texts will need, the most wanted first; the first kExtraGlyphLimit are
    // baked, each from DejaVu when it has the glyph, else from the fallback. They go into the panel fonts and into
    // the proportional canvas sizes from the smallest up as far as a texel budget allows (every size for about 200
    // characters, up to 22 points for 4,096); canvas text that needs them at a larger size, or in the monospace
    // family, is drawn from the proportional font nearest its size that has them, scaled.
    std::vector<char32_t> extra_glyphs;
    // The largest canvas text size baked; larger text is drawn from it, scaled up. The large sizes take most of
    // the atlas's texels and of its baking time: a picture that shows one frame bakes fewer.
    float largest_canvas_size = 128;
    // When given, only the characters of these 128-code-point pages are baked (ASCII's always, which holds the
    // replacement glyph), each as it would be without the limit: at the same sizes, from the same font, and with
    // the extra characters reaching the same sizes as extra_glyphs alone decides. For one frame whose texts are
    // known before the atlas is built; whole pages, so that a combining mark is placed as it is in the full atlas.
    std::optional<std::vector<char32_t>> only_pages_of;
    // When given, of the canvas sizes only those that draw texts of these sizes and families are baked (and the
    // panel sizes): each text is drawn from the same baked size as without the limit.
    std::optional<std::vector<std::pair<FontFamily, float>>> only_sizes_for;
};

struct WindowOptions {
    std::string title = "Viewer";
    int width = 1200;   // initial inner size, in screen points
    int height = 800;
    FontOptions fonts;
    // For a caller that handles signals itself (an interpreter whose handler only takes note of Ctrl+C): asked
    // before each frame and, while the window waits for input, every 50 ms and at once when a signal cuts the wait
    // short; true closes the window, and run_window returns as when the user closes it. A window with a hook wakes
    // for it but draws nothing then. Runs on the window's thread, between frames; it must not run a window itself.
    // Without one the window sleeps until input, and a signal does not end the wait.
    std::function<bool()> interrupted;
};

// Opens the window, runs `app` in it until the user closes it, closes everything it opened and returns nothing; or
// returns the window system's message (no display, no OpenGL 3.2 context, an unreadable font, a failure inside the
// app) without having shown anything lasting, or, once it has, a one-line message when the window was lost from
// outside (destroyed by another client, the connection to the X server broken). Blocks the calling thread, never
// throws, and leaves no global state behind (Xlib's error handlers are the caller's again), so it may run again in
// the same process once it has returned, on the same display or another. One window at a time: called while
// another runs (from another thread, or from its `interrupted` hook), it returns a message at once.
std::optional<std::string> run_window(const WindowOptions& options, App& app) noexcept;

// How a font of the atlas draws one character, in the pixels of the size it was baked at: for tests.
struct GlyphInfo {
    float baked_size = 0;  // points; text of another size is this glyph scaled
    float advance = 0;     // how far the pen moves on
    float x0 = 0, x1 = 0;  // the ink's left and right edges, from where the pen stood
};

// Builds the toolkit's vertex buffers for a canvas as a frame of the window would, with no window, display or GPU:
// the painter's share of a frame, for benchmarks. Not for use while a window runs.
class OffscreenPainter {
public:
    explicit OffscreenPainter(const Rect& area, const FontOptions& fonts = {});
    ~OffscreenPainter();
    OffscreenPainter(const OffscreenPainter&) = delete;
    OffscreenPainter& operator=(const OffscreenPainter&) = delete;

    // Why the fonts could not be loaded; then paint() does nothing.
    const std::optional<std::string>& error() const { return error_; }
    // Paints `list` into a fresh frame and returns the number of vertices it produced.
    size_t paint(const DrawList& list);
    // How the canvas draws the character `c` of `text` when the text is `size` points in `family`: none when it
    // shows as the replacement glyph.
    std::optional<GlyphInfo> glyph(std::string_view text, char32_t c, FontFamily family, float size) const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::optional<std::string> error_;
};

// A picture in memory: `width` × `height` pixels, row by row from the top, each 8-bit sRGB RGBA with red in the
// lowest byte and straight (unassociated) alpha, as PNG stores them.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height

    // The pixel in column x, row y (both in range) as {r, g, b, a}.
    std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const {
        const uint32_t p = pixels[size_t{y} * width + x];
        return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
                static_cast<uint8_t>(p >> 24)};
    }
};

// Paints a canvas's DrawList into pixels on the processor, with no window, display or GPU: the picture the window's
// canvas shows for the same list, from the same vertex buffers, rasterized as the window's OpenGL renderer would:
// the same pixels covered, each blend within one step of 255 of what Mesa's 8-bit blending rounds to (so two steps
// where two translucent layers overlap). Not for use while a window runs.
//
// The canvas is `width` × `height` pixels and its area is [0, width) × [0, height) in the list's coordinates, so
// an App paints it through `canvas(Rect{{0, 0}, {width, height}}, ...)`. Everything the list draws goes over the
// colour the window clears its canvas to, so every pixel of the result is opaque.
class PictureRenderer {
public:
    // Sides of at most kMaxSide pixels: a larger picture is refused (error()) rather than allocated.
    static constexpr uint32_t kMaxSide = 16384;

    PictureRenderer(uint32_t width, uint32_t height, const FontOptions& fonts = {});
    // Why a picture of that size is refused (a side of zero or over kMaxSide), as error() would say; none when it
    // is not.
    static std::optional<std::string> refusal(uint32_t width, uint32_t height);
    ~PictureRenderer();
    PictureRenderer(const PictureRenderer&) = delete;
    PictureRenderer& operator=(const PictureRenderer&) = delete;

    // Why nothing can be painted: a side of zero or over kMaxSide pixels, or fonts that could not be loaded. Then
    // paint() returns an empty image.
    const std::optional<std::string>& error() const { return error_; }
    // The canvas's background, opaque.
    static Rgba background();
    // Paints `list` over the background. The image is the renderer's and stays as it is until the next paint.
    const RgbaImage& paint(const DrawList& list);
    // How the canvas draws the character `c` of `text` when the text is `size` points in `family`: none when it
    // shows as the replacement glyph.
    std::optional<GlyphInfo> glyph(std::string_view text, char32_t c, FontFamily family, float size) const;
    // Paints `list` as paint() does, from the same vertex buffers, but with OpenGL and ImGui's OpenGL 3 back end as
    // the window draws them, into an offscreen framebuffer of a hidden window: for checking paint() against a GPU.
    // Needs a display; returns why it could not (no display, no OpenGL 3.2 context), leaving `out` as it was.
    std::optional<std::string> paint_with_opengl(const DrawList& list, RgbaImage& out);

private:
    void build_frame(const DrawList& list);

    struct Context;
    std::unique_ptr<Context> context_;
    std::optional<std::string> error_;
};

// Writes `image` as an 8-bit RGBA PNG file at `path`, through a temporary file beside it that is renamed over
// `path` once it is complete: a reader never sees half a file, and a failure leaves whatever was at `path` as it
// was. Returns nothing, or the one-line message "cannot write PNG <path>: <reason>".
std::optional<std::string> write_png(const std::string& path, const RgbaImage& image);

// Runs an App's panels in a toolkit context without a window, display or GPU, as the window's frames lay them out
// (the canvas is not drawn): for tests. Not for use while a window runs.
class OffscreenUi {
public:
    explicit OffscreenUi(Point size, const FontOptions& fonts = {});
    ~OffscreenUi();
    OffscreenUi(const OffscreenUi&) = delete;
    OffscreenUi& operator=(const OffscreenUi&) = delete;

    // What a frame drew.
    struct Frame {
        size_t headers = 0;        // collapsing headers laid out, drawn or skipped (Ui::skip_collapsing)
        size_t headers_drawn = 0;  // of those, the ones drawn
        size_t deepest_open = 0;   // the most headers open around one widget
        // With Options::record: every label, small label, selectable and header drawn, in drawing order, with
        // the id of the scroll area it is in ("" outside any) and the top of its row in that area's content (the
        // same whatever the scrolling); and each scroll area, in the order the areas end: its content's height
        // and the part of its content in view.
        struct Widget {
            std::string area;
            std::string text;
            float y = 0;
            friend bool operator==(const Widget&, const Widget&) = default;
        };
        std::vector<Widget> drawn;
        struct Area {
            std::string id;
            float content_height = 0;
            float view_top = 0, view_bottom = 0;
        };
        std::vector<Area> areas;
    };

    struct Options {
        bool open_headers = false;  // every header drawn open, as if the user had opened each
        // Headers whose text this accepts are opened when drawn, as a click would open them.
        std::function<bool(std::string_view text)> open_if;
        bool clip = true;           // false: every row counts as in view, so long lists are drawn whole
        float scroll = -1;          // when >= 0: every scroll area is scrolled this far, from the next frame on
        bool record = false;
    };

    // Why the fonts could not be loaded; then frame() does nothing.
    const std::optional<std::string>& error() const { return error_; }
    // One frame of `app.panels`. With `open_headers`, every header is drawn open, as if the user had opened each.
    Frame frame(App& app, bool open_headers = false);
    Frame frame(App& app, const Options& options);
    // How the panels' body text (labels, rows, headers) draws `c`: none when it shows as the replacement glyph.
    std::optional<GlyphInfo> glyph(char32_t c) const;
    // The font texture's width and height in texels.
    std::pair<int, int> atlas_size() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::optional<std::string> error_;
};

}  // namespace viewer
