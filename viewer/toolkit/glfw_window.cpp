// The window: GLFW's shell with an OpenGL 3.2 core context, ImGui with its GLFW and OpenGL 3 back ends, Xlib's error
// handlers while it runs, and the event loop that turns pointer events into a FrameInput, asks the App for each
// frame and shows it through the presenter.

#include "viewer/toolkit/toolkit.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>  // also brings the OpenGL 1 header for glViewport, glClear
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <poll.h>

#include "viewer/toolkit/fonts.hpp"
#include "viewer/toolkit/painter.hpp"
#include "viewer/toolkit/presenter.hpp"
#include "viewer/toolkit/ui_state.hpp"
// Last: Xlib's header defines many short macros (None, Success, Bool, ...).
#include <X11/Xlib.h>

// GLFW's connection to the X server, when GLFW runs on X11. Weak, so that a GLFW built for another window system
// still loads: the address is then null.
extern "C" Display* glfwGetX11Display(void) __attribute__((weak));
namespace viewer {
namespace {

constexpr int kSettleFrames = 3;         // frames drawn after each burst of input, so hover and release settle
constexpr int kMeasureFrames = 2;        // frames drawn but not shown when the window opens, to settle the layout
constexpr float kPointsPerNotch = 50;    // scroll delta handed to the app per wheel notch
constexpr int kInterruptedEveryMs = 50;  // how often a waiting window asks WindowOptions::interrupted

// GLFW reports errors through a process-wide callback without a user pointer; while a window runs, its messages go
// to the running session's list. Reset when the session ends.
std::vector<std::string>* g_glfw_errors = nullptr;

void on_glfw_error(int, const char* description) {
    if (g_glfw_errors) g_glfw_errors->emplace_back(description ? description : "unknown window system error");
}

// Watches the X connection under the window for the ways a window goes away from outside: another client destroys
// it (requests on it then fail with BadWindow or BadDrawable), or the connection is lost (the server ended, or killed
// this client). Xlib's default handlers print a report and end the process; these record the first failure instead,
// so that the event loop can end and `run` return it as its message. After a lost connection Xlib makes every
// further call on it return at once, as a failure. Only GLFW's display is handled here: the errors of any other
// connection go to the handlers there were before, which are restored when the watch ends (after GLFW has closed
// its display, so that errors met while the window is torn down are caught too). GLFW's own short-lived handler,
// around requests it expects may fail, takes over from this one and gives it back.
//
// Xlib calls these with its display unlocked but inside the request that failed: they only take note. Whatever that
// request returned is not to be trusted (a failed reply leaves its results unset), so the loop checks `failed()`
// after every call that asks the server something, before using the answer.
class XWatch {
public:
    XWatch() = default;
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;
    ~XWatch() {
        if (display_ == nullptr) return;
        XSetErrorHandler(previous_error_);
        XSetIOErrorHandler(previous_io_error_);
        active_ = nullptr;
    }

    // Starts watching GLFW's display, once GLFW has opened it. Does nothing off X11.
    void attach() {
        Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
        if (display == nullptr || active_ != nullptr) return;
        display_ = display;
        active_ = this;
        previous_error_ = XSetErrorHandler(on_error);
        previous_io_error_ = XSetIOErrorHandler(on_io_error);
        XSetIOErrorExitHandler(display, on_io_exit, this);
    }

    Display* display() const { return display_; }
    bool failed() const { return failure_.has_value(); }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    static int on_error(Display* display, XErrorEvent* event) {
        XWatch* watch = active_;
        if (watch == nullptr || display != watch->display_) return watch ? watch->previous_error_(display, event) : 0;
        if (!watch->failed()) {
            char error[160] = "", request[96] = "";
            XGetErrorText(display, event->error_code, error, sizeof error);
            const std::string code = std::to_string(event->request_code);
            // Core requests have names in Xlib's database; an extension's (GLX's, say) only its numbers.
            if (event->request_code < 128)
                XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", request, sizeof request);
            const std::string what = request[0] != '\0' ? std::string(request)
                                                        : "request " + code + "." + std::to_string(event->minor_code);
            watch->failure_ = "the window was lost: the X server reported " + std::string(error) + " for " + what;
        }
        return 0;
    }

    static int on_io_error(Display* display) {
        XWatch* watch = active_;
        if (watch == nullptr || display != watch->display_) return watch ? watch->previous_io_error_(display) : 0;
        watch->lose();
        return 0;  // then Xlib calls the exit handler, which returns too
    }

    static void on_io_exit(Display*, void* watch) { static_cast<XWatch*>(watch)->lose(); }

    void lose() {
        if (!failed())
            failure_ = "the connection to the X server " + std::string(DisplayString(display_)) +
                       " was lost (the server ended or closed the connection)";
    }

    static inline XWatch* active_ = nullptr;  // the watch whose handlers are installed
    Display* display_ = nullptr;
    XErrorHandler previous_error_ = nullptr;
    XIOErrorHandler previous_io_error_ = nullptr;
    std::optional<std::string> failure_;
};

// Input events are queued as they arrive and handed to ImGui a slice per frame. ImGui (this version) samples the
// pointer and the keys once per frame, so a burst that holds a move, a press and more moves would otherwise be seen
// as a press at the burst's last position, a burst ending in a release as a release with no drag, and a key pressed
// and released in one burst not at all: a splitter grabbed quickly would be missed, a canvas drag would gain the
// moves from before the press and lose those before the release, and a character typed right after a click would
// reach ImGui before the click that focused the field. Keys and characters share the queue to keep that order.
double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct InputEvent {
    enum Kind : uint8_t { Move, Enter, Leave, Wheel, Button, Key, Char, Focus } kind;
    double x = 0, y = 0;  // Move: window coordinates; Wheel: y holds the notches, positive away from the user
    int code = 0;         // Button: GLFW's number, which is ImGui's too; Key: GLFW key; Char: code point;
                          // Focus: 1 when focused
    int action = 0;       // Button, Key: GLFW_PRESS, GLFW_RELEASE or (keys) GLFW_REPEAT
    int scancode = 0;     // Key
    int mods = 0;         // Key
    double arrived = 0;   // seconds on the monotonic clock when the window system handed it over

    // A change ImGui only notices between frames, so it must have a frame to itself.
    bool changes_held_state() const { return kind == Button || (kind == Key && action != GLFW_REPEAT); }
};

struct PointerState {
    double x = 0, y = 0;
    bool inside = false;  // between an Enter and a Leave
    bool down[5] = {};    // ImGui's five buttons
    double wheel = 0;     // notches within the current slice

    bool any_down() const { return std::find(std::begin(down), std::end(down), true) != std::end(down); }
};

// Everything one run of the window owns. Members are declared in the order they are set up; the guards in `run`
// tear them down in reverse.
struct Session {
    std::vector<std::string> errors;
    XWatch x11;                       // from GLFW's start until after it has stopped
    GLFWwindow* window = nullptr;
    bool activity = false;            // input arrived since the last check: draw a few frames
    std::vector<InputEvent> pending;  // not yet handed to ImGui, from `next_event` on
    size_t next_event = 0;
    PointerState pointer;
    bool was_dragging = false;        // the last frame was part of a canvas drag
    Fonts fonts;
    UiState ui;
    Painter painter;
    Presenter presenter;
    DrawList canvas;

    // The last window system message, or `fallback` when it gave none.
    std::string failure(const char* fallback) const { return errors.empty() ? fallback : errors.back(); }

    static Session& of(GLFWwindow* w) { return *static_cast<Session*>(glfwGetWindowUserPointer(w)); }

    void repaint() {
        presenter.invalidate();
        activity = true;
    }

    void queue(InputEvent e) {
        e.arrived = seconds_now();
        pending.push_back(e);
        activity = true;
    }

    // How long the window took to answer input: from the arrival of the first event a frame took in to the end of
    // showing that frame. The frame after it shows the figure; frames that take no input keep it.
    std::optional<double> answering;     // arrival of the first event of the frame being drawn
    float answered_ms = -1;              // the last figure; negative before any

    bool has_pending() const { return next_event < pending.size(); }

    // Applies the queued events for one frame. A button or key change gets a frame of its own, after the events
    // before it have had theirs: ImGui must see the pointer over a widget before the press, and the last moves of a
    // drag while the button is still down. Wheel turns end a frame too (but stay together), so that they reach the
    // app where they happened, and before the pointer moves or leaves. Leaving starts a frame, so that the pointer
    // is seen where it last was inside.
    void take_slice() {
        pointer.wheel = 0;
        bool taken = false, turned = false;
        answering.reset();
        while (has_pending()) {
            const InputEvent& e = pending[next_event];
            if (turned && e.kind != InputEvent::Wheel) break;
            if ((e.changes_held_state() || e.kind == InputEvent::Leave) && taken) break;
            if (!taken) answering = e.arrived;
            taken = true;
            ++next_event;
            apply(e);
            turned |= e.kind == InputEvent::Wheel;
            if (e.changes_held_state()) break;
        }
        if (!has_pending()) {
            pending.clear();
            next_event = 0;
        }
    }

    void apply(const InputEvent& e) {
        switch (e.kind) {
        case InputEvent::Move: pointer.x = e.x, pointer.y = e.y; break;
        case InputEvent::Enter: pointer.inside = true; break;
        case InputEvent::Leave: pointer.inside = false; break;
        case InputEvent::Wheel: pointer.wheel += e.y; break;
        case InputEvent::Button: pointer.down[e.code] = e.action == GLFW_PRESS; break;
        case InputEvent::Key: ImGui_ImplGlfw_KeyCallback(window, e.code, e.scancode, e.action, e.mods); break;
        case InputEvent::Char: ImGui_ImplGlfw_CharCallback(window, static_cast<unsigned>(e.code)); break;
        case InputEvent::Focus: ImGui_ImplGlfw_WindowFocusCallback(window, e.code); break;
        }
    }
};

// Input callbacks queue (the ImGui back end's own are not installed: it would read the pointer and keys at once);
// size, refresh and iconify only ask for frames.
void on_motion(GLFWwindow* w, double x, double y) { Session::of(w).queue({.kind = InputEvent::Move, .x = x, .y = y}); }
void on_enter(GLFWwindow* w, int entered) {
    Session::of(w).queue({.kind = entered ? InputEvent::Enter : InputEvent::Leave});
}
void on_scroll(GLFWwindow* w, double, double y) { Session::of(w).queue({.kind = InputEvent::Wheel, .y = y}); }
void on_button(GLFWwindow* w, int button, int action, int) {
    if (button < 0 || button >= 5) return;
    Session::of(w).queue({.kind = InputEvent::Button, .code = button, .action = action});
}
void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    Session::of(w).queue({.kind = InputEvent::Key, .code = key, .action = action, .scancode = scancode, .mods = mods});
}
void on_char(GLFWwindow* w, unsigned c) {
    Session::of(w).queue({.kind = InputEvent::Char, .code = static_cast<int>(c)});
}
void on_focus(GLFWwindow* w, int focused) { Session::of(w).queue({.kind = InputEvent::Focus, .code = focused}); }
// The window's pixels may be gone after any of these: the next frame is shown whole.
void on_size(GLFWwindow* w, int, int) { Session::of(w).repaint(); }
void on_refresh(GLFWwindow* w) { Session::of(w).repaint(); }
void on_iconify(GLFWwindow* w, int) { Session::of(w).repaint(); }

// Hands this frame's slice of input to ImGui, replacing the pointer its GLFW back end sampled.
void feed_input(Session& s, ImGuiIO& io) {
    s.take_slice();
    const PointerState& p = s.pointer;
    // While a button is held the pointer is grabbed, so positions outside the window still arrive and a drag
    // carries on past the edge.
    const bool known = p.inside || p.any_down();
    io.MousePos = known ? ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)) : ImVec2(-FLT_MAX, -FLT_MAX);
    std::copy(std::begin(p.down), std::end(p.down), std::begin(io.MouseDown));
    io.MouseWheel = static_cast<float>(p.wheel);
    io.MouseWheelH = 0;
}

// The fonts' texture, as the back end makes it, is four bytes a texel: white with the glyphs' coverage as its
// alpha. Where the context can swizzle (OpenGL 3.3), the same texture is given the coverage alone, one byte a
// texel, read as (1, 1, 1, coverage): the same texels sampled, a quarter of the memory. Needs the atlas's
// coverage pixels, so comes before they are cleared; atlases with coloured glyphs keep their four channels.
void narrow_font_texture(const ImFontAtlas& atlas) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) return;
    if (atlas.TexPixelsAlpha8 == nullptr || atlas.TexPixelsUseColors || atlas.TexID == nullptr) return;
    GLint bound = 0, alignment = 4, row_length = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(atlas.TexID)));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.TexWidth, atlas.TexHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
                 atlas.TexPixelsAlpha8);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// False, with no frame begun, when the window was lost while the GLFW back end asked for its size and pointer.
bool draw_frame(Session& s, App& app) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (s.x11.failed()) return false;
    ImGuiIO& io = ImGui::GetIO();
    feed_input(s, io);
    ImGui::NewFrame();

    // One borderless window under everything holds the panels (as child windows) and the canvas.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##viewer", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    struct End {
        ~End() { ImGui::End(); }
    } end_host;

    s.ui.begin_frame(io.DisplaySize);
    Ui ui = s.ui.ui();
    app.panels(ui);

    const Rect area{{s.ui.left_edge, 0}, {s.ui.right_edge, io.DisplaySize.y}};
    bool dragging = false, pressed_on_canvas = false;
    if (area.width() >= 1 && area.height() >= 1) {
        ImGui::SetCursorScreenPos(to_imgui(area.min));
        ImGui::InvisibleButton("##canvas", {area.width(), area.height()},
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
        dragging = ImGui::IsItemActive() &&
                   (io.MouseDown[ImGuiMouseButton_Right] || io.MouseDown[ImGuiMouseButton_Middle]);
        pressed_on_canvas = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                            ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    }

    FrameInput input;
    const Rect window{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
    const Point pointer{io.MousePos.x, io.MousePos.y};
    if (ImGui::IsMousePosValid() && window.contains(pointer)) {
        input.pointer = pointer;
        input.pointer_delta = {io.MouseDelta.x, io.MouseDelta.y};
        input.scroll_y = io.MouseWheel * kPointsPerNotch;
    }
    input.secondary_down = io.MouseDown[ImGuiMouseButton_Right];
    input.middle_down = io.MouseDown[ImGuiMouseButton_Middle];
    // Pointer slices put a press and a release in frames without movement, so a drag moves in exactly the frames
    // between: those that follow a frame in which it was already under way.
    if (s.was_dragging) input.drag_delta = {io.MouseDelta.x, io.MouseDelta.y};
    s.was_dragging = dragging;
    // A key typed into a text field (the cell filter) is the field's.
    input.answered_ms = s.answered_ms;
    const bool keys_free = !io.WantTextInput && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
    input.fit_requested = ImGui::IsKeyPressed(GLFW_KEY_F, false) && keys_free;
    input.primary_down = io.MouseDown[ImGuiMouseButton_Left];
    input.primary_pressed = pressed_on_canvas;
    input.primary_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    input.shift = io.KeyShift;
    input.ctrl = io.KeyCtrl;
    input.alt = io.KeyAlt;
    if (keys_free) {
        // GLFW names keys by their place on a US keyboard: "+" is Shift and "=" there.
        struct Binding {
            int glfw;
            Key key;
            bool repeats;
        };
        static constexpr Binding kKeys[] = {
            {GLFW_KEY_LEFT, Key::Left, true},         {GLFW_KEY_RIGHT, Key::Right, true},
            {GLFW_KEY_UP, Key::Up, true},             {GLFW_KEY_DOWN, Key::Down, true},
            {GLFW_KEY_ESCAPE, Key::Escape, false},    {GLFW_KEY_EQUAL, Key::Plus, true},
            {GLFW_KEY_KP_ADD, Key::Plus, true},       {GLFW_KEY_MINUS, Key::Minus, true},
            {GLFW_KEY_KP_SUBTRACT, Key::Minus, true}, {GLFW_KEY_BACKSPACE, Key::Backspace, false},
            {GLFW_KEY_ENTER, Key::Enter, false},      {GLFW_KEY_KP_ENTER, Key::Enter, false},
            {GLFW_KEY_B, Key::B, false},              {GLFW_KEY_D, Key::D, false},
            {GLFW_KEY_R, Key::R, false},              {GLFW_KEY_U, Key::U, false},
        };
        for (const Binding& b : kKeys)
            if (ImGui::IsKeyPressed(b.glfw, b.repeats)) input.press(b.key);
    }

    s.canvas.clear();
    app.canvas(area, input, s.canvas);
    // The canvas's background is the colour the window is cleared to.
    s.painter.kept_triangles.reset();
    if (!area.is_empty()) s.painter.paint(s.canvas, area, *ImGui::GetWindowDrawList(), s.fonts);
    return true;
}

void present(Session& s) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(s.window, &width, &height);
    if (s.x11.failed()) return;
    s.presenter.present(s.window, *ImGui::GetDrawData(), width, height, s.painter.image_texture.version,
                        s.painter.kept_triangles);
}

// Waits for input, as glfwWaitEvents does, then takes it in. On X11 the wait is on the connection itself: GLFW's own
// wait asks Xlib for events again each time the socket is readable, which a lost connection always is and after
// which Xlib has none to give, so it would never return.
//
// With an `interrupted` hook the wait wakes every kInterruptedEveryMs, and at once when a signal cuts it short, to
// ask it; returns false, having taken nothing in, when it says to close. A wake-up that brings no input only asks:
// the caller draws nothing for it. Without a hook the wait sleeps until input (a signal only makes it wait again).
bool wait_events(Session& s, const std::function<bool()>& interrupted) {
    Display* display = s.x11.display();
    if (display == nullptr) {
        if (!interrupted) {
            glfwWaitEvents();
            return true;
        }
        // GLFW's wait does not say whether it returned for input or for the timeout; the callbacks do.
        for (;;) {
            glfwWaitEventsTimeout(kInterruptedEveryMs / 1000.0);
            if (s.activity || s.has_pending() || glfwWindowShouldClose(s.window)) return true;
            if (interrupted()) return false;
        }
    }
    if (XPending(display) == 0 && !s.x11.failed()) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        const int timeout_ms = interrupted ? kInterruptedEveryMs : -1;
        for (;;) {
            const int ready = poll(&connection, 1, timeout_ms);
            if (ready > 0 || (ready < 0 && errno != EINTR && errno != EAGAIN)) break;
            // The timeout passed, or a signal came.
            if (interrupted && interrupted()) return false;
        }
    }
    glfwPollEvents();
    return true;
}

template <class F>
struct Defer {
    F f;
    ~Defer() { f(); }
};
template <class F>
Defer(F) -> Defer<F>;

std::optional<std::string> run(const WindowOptions& options, App& app) {
    Session s;

    // GLFW's messages come to this session; the process's own handler comes back afterwards.
    g_glfw_errors = &s.errors;
    GLFWerrorfun previous_handler = glfwSetErrorCallback(on_glfw_error);
    Defer restore_handler{[&] {
        glfwSetErrorCallback(previous_handler);
        g_glfw_errors = nullptr;
    }};

    // GLFW switches a "C" character-type locale to the environment's on start-up; the caller's comes back.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr) ? std::setlocale(LC_CTYPE, nullptr) : "C";
    Defer restore_locale{[&] { std::setlocale(LC_CTYPE, locale.c_str()); }};

    // Mesa's software renderer (llvmpipe) splits every frame over a thread per processor; the viewer's frames
    // are a few textured quads and the panels' triangles, for which waking many threads costs more processor time
    // than it saves (half of it per pointer move, measured). Unless the user chose otherwise, it gets two while the
    // context is made, which is when it reads the setting; the environment is the caller's again afterwards.
    constexpr const char* kSoftwareThreads = "LP_NUM_THREADS";
    bool chose_threads = std::getenv(kSoftwareThreads) == nullptr && ::setenv(kSoftwareThreads, "2", 0) == 0;
    const auto restore_threads = [&] {
        if (std::exchange(chose_threads, false)) ::unsetenv(kSoftwareThreads);
    };
    Defer restore_threads_on_failure{restore_threads};
    if (!glfwInit()) return s.failure("the window system could not be started");
    Defer terminate{[] { glfwTerminate(); }};
    s.x11.attach();

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    s.window = glfwCreateWindow(std::max(options.width, 1), std::max(options.height, 1), options.title.c_str(), nullptr,
                                nullptr);
    if (!s.window) return s.failure("the window or its OpenGL 3.2 context could not be created");
    Defer destroy_window{[&] { glfwDestroyWindow(s.window); }};
    glfwMakeContextCurrent(s.window);
    restore_threads();
    glfwSwapInterval(1);
    glfwSetWindowUserPointer(s.window, &s);

    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);  // ImGui makes it current only when no other context is
    Defer destroy_context{[&] { ImGui::DestroyContext(context); }};
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is remembered on disk between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames without input
    apply_theme(ImGui::GetStyle());
    if (auto error = load_fonts(*io.Fonts, options.fonts, s.fonts)) return error;
    s.ui.fonts = &s.fonts;

    if (!ImGui_ImplGlfw_InitForOpenGL(s.window, false)) {
        return std::string("the GUI toolkit could not attach to the window");
    }
    Defer shutdown_glfw{[] { ImGui_ImplGlfw_Shutdown(); }};
    glfwSetCursorPosCallback(s.window, on_motion);
    glfwSetCursorEnterCallback(s.window, on_enter);
    glfwSetScrollCallback(s.window, on_scroll);
    glfwSetMouseButtonCallback(s.window, on_button);
    glfwSetKeyCallback(s.window, on_key);
    glfwSetCharCallback(s.window, on_char);
    glfwSetWindowFocusCallback(s.window, on_focus);
    glfwSetFramebufferSizeCallback(s.window, on_size);
    glfwSetWindowRefreshCallback(s.window, on_refresh);
    glfwSetWindowIconifyCallback(s.window, on_iconify);
    // A window that opens under the pointer gets no enter event; it starts with the pointer inside.
    double x = 0, y = 0;
    int width = 0, height = 0;
    glfwGetCursorPos(s.window, &x, &y);
    glfwGetWindowSize(s.window, &width, &height);
    if (x >= 0 && y >= 0 && x < width && y < height) {
        s.queue({.kind = InputEvent::Enter});
        s.queue({.kind = InputEvent::Move, .x = x, .y = y});
    }

    if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::string("the OpenGL 3 functions could not be loaded");
    Defer shutdown_gl{[] { ImGui_ImplOpenGL3_Shutdown(); }};
    s.painter.image_texture.gpu = true;
    s.presenter.init(s.window);
    Defer release_textures{[&] {
        s.painter.image_texture.release();
        s.presenter.release();
    }};
    // Meshes of more than 65,535 vertices need the renderer to honour per-command vertex offsets (OpenGL 3.2).
    if (!(io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset)) {
        return std::string("the OpenGL context is older than version 3.2: ") +
               reinterpret_cast<const char*>(glGetString(GL_VERSION));
    }

    // A window lost from outside ends the loop as soon as a call into GLFW has met the failure: see XWatch.
    int frames_left = kMeasureFrames + kSettleFrames;
    uint64_t frames_drawn = 0;
    // The hook is asked between frames too, so that a window kept busy by input still closes when it says so.
    const std::function<bool()>& interrupted = options.interrupted;
    while (!s.x11.failed() && !glfwWindowShouldClose(s.window)) {
        if (interrupted && interrupted()) break;
        if (frames_left > 0 || s.has_pending()) {
            glfwPollEvents();
        } else {
            if (!wait_events(s, interrupted)) break;  // asleep until input
            frames_left = 1;
        }
        if (s.x11.failed()) break;
        if (std::exchange(s.activity, false)) frames_left = std::max(frames_left, kSettleFrames);
        if (glfwWindowShouldClose(s.window)) break;
        glfwGetFramebufferSize(s.window, &width, &height);
        if (s.x11.failed()) break;
        const bool hidden = width <= 0 || height <= 0 || glfwGetWindowAttrib(s.window, GLFW_ICONIFIED);
        if (s.x11.failed()) break;
        if (hidden) {
            // Nothing to draw into: input is taken in without frames, and the loop waits for the window to come back.
            while (s.has_pending()) s.take_slice();
            frames_left = 0;
            continue;
        }
        if (!draw_frame(s, app)) break;
        ImGui::Render();
        // The first frame made the fonts' texture: the atlas's pixels on this side (five bytes a texel, a
        // hundred megabytes with every size baked) are not read again.
        if (frames_drawn == 0) {
            narrow_font_texture(*ImGui::GetIO().Fonts);
            ImGui::GetIO().Fonts->ClearTexData();
        }
        // The first frames only measure: a region sized from its content (a scroll area) knows its size a frame
        // later, and the panel around it whether it needs a scroll bar one more frame after that. The window
        // should not open with frames that jump.
        if (frames_drawn++ >= kMeasureFrames) present(s);
        if (s.answering) s.answered_ms = static_cast<float>((seconds_now() - *s.answering) * 1000.0);
        // Queued pointer events keep frames coming until all are handed over, then the settling frames follow.
        if (s.has_pending()) {
            frames_left = kSettleFrames;
        } else {
            --frames_left;
        }
    }
    return s.x11.failure();
}

}  // namespace

std::optional<std::string> run_window(const WindowOptions& options, App& app) noexcept {
    // GLFW and ImGui keep one current window and context per process: a second window begun while one runs (from
    // another thread, or from the first one's interrupted hook) would end the first one's with its own.
    static std::atomic<bool> running{false};
    if (running.exchange(true)) return std::string("a viewer window is already open in this process");
    Defer done{[] { running = false; }};
    try {
        return run(options, app);
    } catch (const std::exception& e) {
        return std::string("the window stopped on an error: ") + e.what();
    } catch (...) {
        return std::string("the window stopped on an unknown error");
    }
}

}  // namespace viewer
