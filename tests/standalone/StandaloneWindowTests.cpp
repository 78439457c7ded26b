#include "ScreenPicture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// After the test framework: Xlib's macros (None, Bool) would rename its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/common/XServer.h"

extern char** environ;

// The built Standalone application started on the X server the test runs on, which ctest gives
// a screen of its own size and no window manager, each time with a home folder of its own so
// that no settings of another run leak in; where its window lies is read from the server.

namespace brisoll::vantrel::testing
{
namespace
{

// The editor's ratio and limits, and what the framework's window adds around the editor: a
// frame of 4 on each side, its title bar of 26 and the bar of 30 that says the input is muted.
constexpr double editorRatio = 1120.0 / 988.0;
constexpr int minimumEditorWidth = 900;
constexpr int minimumEditorHeight = 794;
constexpr int maximumEditorHeight = 1376;
constexpr int furnitureWidth = 8;
constexpr int furnitureHeight = 64;

struct Geometry
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Geometry&) const = default;
    bool contains(const Geometry& other) const
    {
        return other.x >= x && other.y >= y && other.right() <= right() &&
               other.bottom() <= bottom();
    }
};

std::ostream& operator<<(std::ostream& out, const Geometry& g)
{
    return out << g.width << " x " << g.height << " at (" << g.x << ", " << g.y << ")";
}

/** The test's own connection to the X server: the screen, the application's window on it, and
    the work area a window manager would publish. */
class Screen
{
public:
    Screen()
        : display(openXServer())
    {
        if (display == nullptr)
            return;
        // Made, not only looked up: the framework only looks up the protocols' atoms, which an
        // X server without a window manager does not have.
        protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        workArea = XInternAtom(display, "_NET_WORKAREA", False);
        XSync(display, False);
    }

    ~Screen()
    {
        if (display == nullptr)
            return;
        clearWorkArea();
        XCloseDisplay(display);
    }

    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool open() const { return display != nullptr; }

    Geometry whole() const
    {
        return {0, 0, DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display))};
    }

    /** Publishes a work area as a window manager does for the screen less its panels. */
    void publishWorkArea(const Geometry& area)
    {
        const long values[] = {area.x, area.y, area.width, area.height};
        XChangeProperty(display, DefaultRootWindow(display), workArea, XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(values), 4);
        XSync(display, False);
    }

    void clearWorkArea()
    {
        XDeleteProperty(display, DefaultRootWindow(display), workArea);
        XSync(display, False);
    }

    /** The application's shown window: the only top-level one with its name. */
    std::optional<Window> findWindow() const
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
            return {};
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i)
        {
            XWindowAttributes attributes{};
            XTextProperty name{};
            // The framework names its windows in UTF-8, which XFetchName does not read.
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable &&
                XGetWMName(display, children[i], &name) != 0 && name.value != nullptr)
            {
                if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) ==
                    "Brisoll Vantrel")
                    found = children[i];
                XFree(name.value);
            }
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    /** Where the window lies on the screen, its border included. */
    std::optional<Geometry> geometry(Window window) const
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0)
            return {};
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        const auto border = attributes.border_width;
        return Geometry{x - border, y - border, attributes.width + 2 * border,
                        attributes.height + 2 * border};
    }

    /** Moves and sizes the window as a window manager would for a user. */
    void moveResize(Window window, const Geometry& to)
    {
        XMoveResizeWindow(display, window, to.x, to.y, static_cast<unsigned int>(to.width),
                          static_cast<unsigned int>(to.height));
        XSync(display, False);
    }

    /** Asks the window to close, as a window manager does when its close button is pressed. */
    void askToClose(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    ScreenPicture picture() const
    {
        const auto area = whole();
        ScreenPicture shot{area.width, area.height, {}};
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0,
                                  static_cast<unsigned int>(area.width),
                                  static_cast<unsigned int>(area.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        shot.pixels.reserve(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) &
                                      0xffffff);
        XDestroyImage(image);
        return shot;
    }

private:
    Display* display;
    Atom protocols = 0;
    Atom deleteWindow = 0;
    Atom workArea = 0;
};

/** A home folder of the test's own, where the application keeps its settings. */
class Home
{
public:
    Home()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-home-XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Home()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    std::filesystem::path settingsFile() const
    {
        return path / ".config" / "Brisoll Vantrel.settings";
    }

    /** Leaves settings as a run of the application would have left them. */
    void leaveSettings(const std::vector<std::pair<std::string, int>>& values) const
    {
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream out(settingsFile());
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (const auto& [name, value] : values)
            out << "  <VALUE name=\"" << name << "\" val=\"" << value << "\"/>\n";
        out << "</PROPERTIES>\n";
    }

    std::filesystem::path path;
};

/** The application running with `home` as its home folder; killed if still running at the end. */
class Standalone
{
public:
    explicit Standalone(const Home& home)
    {
        std::vector<std::string> environment{"HOME=" + home.path.string()};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string(*entry).rfind("HOME=", 0) != 0)
                environment.emplace_back(*entry);
        std::vector<char*> pointers;
        for (auto& entry : environment)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        std::string program = VANTREL_STANDALONE;
        char* arguments[] = {program.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, pointers.data()) != 0)
            pid = 0;
    }

    ~Standalone()
    {
        if (pid > 0 && !exitStatus)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    Standalone(const Standalone&) = delete;
    Standalone& operator=(const Standalone&) = delete;

    bool started() const { return pid > 0; }

    /** Its exit status once it has ended within `seconds`; nothing while it still runs. */
    std::optional<int> waitForExit(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!exitStatus && std::chrono::steady_clock::now() < end)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return exitStatus;
    }

private:
    pid_t pid = 0;
    std::optional<int> exitStatus;
};

/** The window's geometry once it has held still for half a second, within ten. */
std::optional<Geometry> settledGeometry(const Screen& screen, Window window)
{
    std::optional<Geometry> last;
    int still = 0;
    for (int poll = 0; poll < 100 && still < 5; ++poll)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = screen.geometry(window);
        still = now && now == last ? still + 1 : 0;
        last = now;
    }
    return still >= 5 ? last : std::nullopt;
}

class StandaloneWindow : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(screen.open()) << "no X server"; }

    /** Runs the application in `home` until its window shows and holds still, lets `meanwhile`
        act on it, then closes it as a user would; the window's last geometry. */
    template <typename Meanwhile>
    std::optional<Geometry> run(const Home& home, Meanwhile&& meanwhile)
    {
        Standalone app(home);
        if (!app.started())
        {
            ADD_FAILURE() << "could not start " << VANTREL_STANDALONE;
            return {};
        }
        std::optional<Window> window;
        for (int poll = 0; poll < 200 && !window && !app.waitForExit(0.0); ++poll)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            window = screen.findWindow();
        }
        if (!window)
        {
            ADD_FAILURE() << "no window shown within 20 s";
            return {};
        }
        auto geometry = settledGeometry(screen, *window);
        if (!geometry)
        {
            ADD_FAILURE() << "the window did not hold still";
            return {};
        }
        if (meanwhile(*window, *geometry))
            geometry = settledGeometry(screen, *window);
        screen.askToClose(*window);
        EXPECT_EQ(app.waitForExit(20.0), std::optional<int>(0)) << "closed as a user closes it";
        return geometry;
    }

    std::optional<Geometry> run(const Home& home)
    {
        return run(home, [](Window, const Geometry&) { return false; });
    }

    /** The window lies wholly in `area` around the largest editor of its ratio that fits. */
    static void expectLargestThatFits(const Geometry& window, const Geometry& area)
    {
        EXPECT_TRUE(area.contains(window)) << window << " in " << area;
        const auto editorWidth = window.width - furnitureWidth;
        const auto editorHeight = window.height - furnitureHeight;
        if (area.width - furnitureWidth >= minimumEditorWidth &&
            area.height - furnitureHeight >= minimumEditorHeight)
        {
            EXPECT_NEAR(editorWidth, editorHeight * editorRatio, 1.0) << window;
            const auto taller = editorHeight + 1;
            const auto wider = static_cast<int>(std::lround(taller * editorRatio));
            EXPECT_TRUE(editorHeight == maximumEditorHeight ||
                        taller + furnitureHeight > area.height ||
                        wider + furnitureWidth > area.width)
                << "a larger editor fits: " << window << " in " << area;
        }
        else
        {
            // Even its minimum does not fit: the whole window is drawn smaller, to the
            // area within a pixel or two.
            constexpr double smallest = static_cast<double>(minimumEditorWidth + furnitureWidth) /
                                        (minimumEditorHeight + furnitureHeight);
            EXPECT_NEAR(window.width, window.height * smallest, 1.5) << window;
            EXPECT_TRUE(window.height >= area.height - 3 || window.width >= area.width - 3)
                << window << " in " << area;
        }
    }

    static void expectCentred(const Geometry& window, const Geometry& area)
    {
        EXPECT_NEAR(window.x + window.width / 2.0, area.x + area.width / 2.0, 1.0) << window;
        EXPECT_NEAR(window.y + window.height / 2.0, area.y + area.height / 2.0, 1.0) << window;
    }

    std::string screenName() const
    {
        const auto area = screen.whole();
        return std::to_string(area.width) + "x" + std::to_string(area.height);
    }

    Screen screen;
};

TEST_F(StandaloneWindow, OpensWhollyOnTheScreenAtTheLargestSizeThatFits)
{
    Home home;
    ScreenPicture shot;
    const auto window = run(home,
                            [&](Window, const Geometry&)
                            {
                                shot = screen.picture();
                                return false;
                            });
    ASSERT_TRUE(window);
    expectLargestThatFits(*window, screen.whole());
    expectCentred(*window, screen.whole());

    // Kept for a person to look at.
    const auto path = "standalone-" + screenName() + ".png";
    EXPECT_TRUE(shot.writePng(path)) << path;
    // Drawn: its top rows (the title bar, the bar about the input, the editor's header) are
    // not the empty screen's colour, read at the screen's left edge beside the window.
    ASSERT_EQ(shot.width, screen.whole().width);
    ASSERT_TRUE(screen.whole().contains(*window));
    ASSERT_GT(window->x, 0);
    const auto emptyScreen = shot.at(0, 0);
    const auto rows = window->height / 8;
    int empty = 0;
    for (int y = window->y; y < window->y + rows; ++y)
        for (int x = window->x; x < window->right(); ++x)
            empty += shot.at(x, y) == emptyScreen ? 1 : 0;
    EXPECT_LT(empty, rows * window->width / 100) << "the window's top rows look empty";
}

TEST_F(StandaloneWindow, KeepsOutOfTheDesktopsPanels)
{
    const auto whole = screen.whole();
    const Geometry work{0, 40, whole.width, whole.height - 40 - 30};
    screen.publishWorkArea(work);
    Home home;
    const auto window = run(home);
    screen.clearWorkArea();
    ASSERT_TRUE(window);
    expectLargestThatFits(*window, work);
}

TEST_F(StandaloneWindow, OpensWhereAndAsLargeAsItWasLeft)
{
    Home home;
    const auto first = run(home);
    ASSERT_TRUE(first);
    const auto moved =
        run(home,
            [&](Window window, const Geometry& at)
            {
                // To the left, and smaller where the editor can be: a window
                // manager keeps to the window's size limits, and there is none.
                const auto shrink =
                    at.height - 100 >= minimumEditorHeight + furnitureHeight ? 100 : 0;
                screen.moveResize(window, {20, 0, at.width - shrink, at.height - shrink});
                return true;
            });
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *first);
    const auto again = run(home);
    ASSERT_TRUE(again);
    // Drawn smaller, the application's pixels meet the screen's only to within one.
    const auto slack = screen.whole().height < minimumEditorHeight + furnitureHeight ? 1 : 0;
    EXPECT_NEAR(again->x, moved->x, slack) << *again << " left at " << *moved;
    EXPECT_NEAR(again->y, moved->y, slack) << *again << " left at " << *moved;
    EXPECT_NEAR(again->width, moved->width, slack) << *again << " left at " << *moved;
    EXPECT_NEAR(again->height, moved->height, slack) << *again << " left at " << *moved;
    EXPECT_TRUE(screen.whole().contains(*again));
}

struct LeftSettings
{
    const char* name;
    int windowX;
    int windowY;
    int editorWidth;
    int editorHeight;
};

TEST_F(StandaloneWindow, BringsARememberedWindowBackOntoTheScreen)
{
    // As left on a larger screen or a second one, and settings not of the editor's ratio.
    const LeftSettings cases[] = {
        {"largest, past the bottom right", 5000, 4000, 1560, 1376},
        {"smallest, past the top left", -3000, -2000, 900, 794},
        {"not the editor's ratio", 300, 20, 1200, 300},
    };
    for (const auto& left : cases)
    {
        SCOPED_TRACE(left.name);
        Home home;
        home.leaveSettings({{"windowX", left.windowX},
                            {"windowY", left.windowY},
                            {"editorWidth", left.editorWidth},
                            {"editorHeight", left.editorHeight}});
        const auto window = run(home);
        ASSERT_TRUE(window);
        EXPECT_TRUE(screen.whole().contains(*window)) << *window;
        if (left.editorWidth == minimumEditorWidth &&
            screen.whole().height >= minimumEditorHeight + furnitureHeight)
            EXPECT_EQ(*window, (Geometry{0, 0, minimumEditorWidth + furnitureWidth,
                                         minimumEditorHeight + furnitureHeight}));
        else
            expectLargestThatFits(*window, screen.whole());
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
