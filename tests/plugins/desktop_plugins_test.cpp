// The plugins that talk to the desktop, under the test session's real X
// server and session bus: global shortcuts pressed with xdotool, the
// clipboard shared with another program, notifications received by a
// notification daemon on the bus, dialogs, the secure store's private file.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include "framework/plugins/plugins.h"
#include "minisign_tools.h"
#include "plugin_harness.h"

// X11 last: its macros clash with names in our headers.
#include <X11/Xlib.h>

namespace merrowin::framework::plugins {
namespace {

using testing::call_plugin;
using testing::spin_until;
using testing::TestHost;

// Without MERROWIN_SOURCE_DIR the path is relative to the working directory: "clipboard_helper.py"
// becomes "./tests/plugins/clipboard_helper.py", so the tests must then be started from the source
// root.
std::string helper_script(const char* name) {
  const char* dir = std::getenv("MERROWIN_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tests/plugins/" + name;
}

// The fixed path wins when it is executable; otherwise the bare name is left to the search through
// PATH.
const char* system_python() {
  return g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ? "/usr/bin/python3"
                                                                    : "python3";
}

// A child whose standard output is read a line at a time while the main loop runs.
class Child {
 public:
  // argv only borrows the characters held in `args`, which lives until the constructor returns,
  // and the null pointer marks its end. Only standard output is piped, since that is how the
  // helpers report back.
  explicit Child(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  }
  // The helper is killed rather than asked to stop, so the end of the scope is also the end of
  // whatever it was holding, such as the clipboard. Waiting for it before dropping the references
  // makes sure it is gone when the next step runs.
  ~Child() {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(out_);
    g_object_unref(process_);
  }
  // Returns the next line, or nothing at the end of the output. The read is asynchronous because
  // the helper may need an answer from this very process first: a helper reading the clipboard is
  // served by our main loop, and a blocking read would leave both sides waiting.
  std::optional<std::string> line() {
    std::optional<std::string> got;
    bool done = false;
    g_data_input_stream_read_line_async(
        out_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The pair carries pointers to the two locals of line(), which stays on the stack while
          // it spins. The callback runs once for each read and frees the pair itself.
          auto* state = static_cast<std::pair<std::optional<std::string>*, bool*>*>(data);
          char* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                            nullptr, nullptr);
          // A null text means the end of the stream or a read error; `got` then stays empty.
          if (text != nullptr) *state->first = text;
          g_free(text);
          *state->second = true;
          delete state;
        },
        new std::pair<std::optional<std::string>*, bool*>(&got, &done));
    spin_until([&] { return done; });
    return got;
  }

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* out_ = nullptr;
};

// Used with keydown and keyup to do one half of a key press, so a test can hold a combination and
// choose the order of release. The plain `key` action does both halves at once.
int xdotool(const std::string& action, const std::string& keys) {
  return testing::run_quietly({"xdotool", action, keys});
}

// Gives each test its own host and plugin. plugin_ is declared after host_, so it is destroyed
// first, while the host it was initialised with still exists.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = make_global_shortcut_plugin();
    plugin_->init(host_);
  }
  // Flattens the recorded events to "window:shortcut:state", for example
  // "main:Control+Alt+9:Pressed", so that one comparison covers target, spelling, state and order.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : host_.events_) {
      EXPECT_EQ(e.event, "global-shortcut");
      auto payload = Json::parse(e.payload);
      out.push_back(e.label + ":" + payload["shortcut"].get<std::string>() + ":" +
                    payload["state"].get<std::string>());
    }
    return out;
  }
  TestHost host_;
  PluginPtr plugin_;
};

TEST_F(ShortcutTest, HoldGivesOnePressAndOneReleaseToTheRegisteringWindow) {
  // Events must carry the shortcut as it was spelled at registration, while xdotool presses the
  // real keys: CommandOrControl stands for Ctrl here.
  const std::string shortcut = "CommandOrControl+Shift+Space";
  auto registered = call_plugin(*plugin_, "register", {{"shortcut", shortcut}}, "main");
  ASSERT_TRUE(registered.ok) << registered.body;
  EXPECT_EQ(call_plugin(*plugin_, "is_registered", {{"shortcut", shortcut}}).body, "true");

  ASSERT_EQ(xdotool("keydown", "ctrl+shift+space"), 0);
  ASSERT_TRUE(spin_until([&] { return host_.events_.size() >= 1; }, std::chrono::seconds(5)));
  // Held long enough for the server's auto-repeat to start: still one press.
  spin_until([] { return false; }, std::chrono::milliseconds(900));
  ASSERT_EQ(xdotool("keyup", "space"), 0);
  ASSERT_EQ(xdotool("keyup", "ctrl+shift"), 0);
  ASSERT_TRUE(spin_until([&] { return host_.events_.size() >= 2; }, std::chrono::seconds(5)));
  // The condition is never true, so this runs the main loop for the full 200 ms. An extra press or
  // release arriving late would then show up in the exact comparison below.
  spin_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(states(), (std::vector<std::string>{"main:" + shortcut + ":Pressed",
                                                "main:" + shortcut + ":Released"}));

  // Released modifiers first, then the key: the release still arrives.
  host_.events_.clear();
  ASSERT_EQ(xdotool("keydown", "ctrl+shift+space"), 0);
  ASSERT_TRUE(spin_until([&] { return host_.events_.size() >= 1; }, std::chrono::seconds(5)));
  ASSERT_EQ(xdotool("keyup", "ctrl+shift"), 0);
  ASSERT_EQ(xdotool("keyup", "space"), 0);
  ASSERT_TRUE(spin_until([&] { return host_.events_.size() >= 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(states().back(), "main:" + shortcut + ":Released");

  // With Caps Lock on, the shortcut still fires (the lock-mask grabs).
  host_.events_.clear();
  ASSERT_EQ(testing::run_quietly({"xdotool", "key", "Caps_Lock"}), 0);
  ASSERT_EQ(testing::run_quietly({"xdotool", "key", "ctrl+shift+space"}), 0);
  // One `key` action presses and releases, hence two events.
  ASSERT_TRUE(spin_until([&] { return host_.events_.size() >= 2; }, std::chrono::seconds(5)));
  // The lock state belongs to the X server and outlasts this test, so Caps Lock is switched off
  // again for what follows.
  ASSERT_EQ(testing::run_quietly({"xdotool", "key", "Caps_Lock"}), 0);

  auto unregistered = call_plugin(*plugin_, "unregister", {{"shortcut", shortcut}}, "main");
  ASSERT_TRUE(unregistered.ok);
  EXPECT_EQ(call_plugin(*plugin_, "is_registered", {{"shortcut", shortcut}}).body, "false");
  host_.events_.clear();
  ASSERT_EQ(testing::run_quietly({"xdotool", "key", "ctrl+shift+space"}), 0);
  // The absence of an event cannot be waited for, so the loop runs for a fixed time before the
  // list is checked.
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(host_.events_.empty());
}

TEST_F(ShortcutTest, EventsGoToTheWindowThatRegistered) {
  ASSERT_TRUE(call_plugin(*plugin_, "register", {{"shortcut", "Alt+Shift+K"}}, "handle").ok);
  ASSERT_TRUE(call_plugin(*plugin_, "register", {{"shortcut", "Control+Alt+9"}}, "main").ok);
  // The combination already belongs to "handle". The second window is refused, and the events
  // below show that the first registration keeps working.
  auto taken = call_plugin(*plugin_, "register", {{"shortcut", "Alt+Shift+K"}}, "main");
  EXPECT_FALSE(taken.ok);
  ASSERT_EQ(testing::run_quietly({"xdotool", "key", "alt+shift+k"}), 0);
  ASSERT_EQ(testing::run_quietly({"xdotool", "key", "ctrl+alt+9"}), 0);
  ASSERT_TRUE(spin_until([&] { return host_.events_.size() >= 4; }, std::chrono::seconds(5)));
  EXPECT_EQ(states(), (std::vector<std::string>{
                          "handle:Alt+Shift+K:Pressed", "handle:Alt+Shift+K:Released",
                          "main:Control+Alt+9:Pressed", "main:Control+Alt+9:Released"}));
  // One call without arguments also drops the shortcut that "handle" registered.
  ASSERT_TRUE(call_plugin(*plugin_, "unregister_all").ok);
  EXPECT_EQ(call_plugin(*plugin_, "is_registered", {{"shortcut", "Alt+Shift+K"}}).body, "false");
}

TEST_F(ShortcutTest, ACombinationHeldByAnotherProgramFailsClearly) {
  // Another X client grabs Ctrl+Alt+J first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode j = XKeysymToKeycode(other, XStringToKeysym("j"));
  // This grab covers Ctrl+Alt+J with no lock key on. That one conflict has to fail the whole
  // registration, even if grabs of the same key with lock masks would succeed.
  XGrabKey(other, j, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // Xlib buffers requests. Without the sync the grab might still be queued here when the plugin
  // asks for the same key over its own connection.
  XSync(other, False);
  auto taken = call_plugin(*plugin_, "register", {{"shortcut", "Control+Alt+J"}});
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.body, "\"Control+Alt+J\" is already taken by another program");
  EXPECT_EQ(call_plugin(*plugin_, "is_registered", {{"shortcut", "Control+Alt+J"}}).body, "false");
  // The server drops a client's grabs when its connection closes. The same registration then
  // succeeds, which also shows that the failed attempt left nothing behind.
  XCloseDisplay(other);
  EXPECT_TRUE(call_plugin(*plugin_, "register", {{"shortcut", "Control+Alt+J"}}).ok);

  // In turn: no text, no key after the plus, modifiers only, an unknown modifier, two keys, and a
  // function key that is not accepted.
  for (const char* bad : {"", "Control+", "Control+Shift", "Ctrl+Hyper+K", "A+B", "F25"}) {
    auto refused = call_plugin(*plugin_, "register", {{"shortcut", bad}});
    EXPECT_FALSE(refused.ok) << bad;
  }
}

TEST(ClipboardPlugin, RoundTripWithAnotherProgram) {
  TestHost host;
  auto plugin = make_clipboard_plugin();
  plugin->init(host);
  // The characters beyond ASCII make an encoding mistake on the way to the other program visible.
  const std::string text = "Ravo copied this — ünïcödé ✓";
  ASSERT_TRUE(call_plugin(*plugin, "write_text", {{"text", text}}).ok);
  {
    // The block ends the reader before the next helper takes the clipboard over. The reader prints
    // the text as a JSON string, so it arrives as one line whatever it contains.
    Child reader({system_python(), helper_script("clipboard_helper.py"), "read"});
    auto seen = reader.line();
    ASSERT_TRUE(seen);
    EXPECT_EQ(Json::parse(*seen), text);
  }
  Child owner({system_python(), helper_script("clipboard_helper.py"), "own", "from elsewhere"});
  // "ready" has to be read first; otherwise read_text could run while the clipboard still holds
  // our own text.
  ASSERT_EQ(owner.line(), "ready");
  auto read = call_plugin(*plugin, "read_text");
  ASSERT_TRUE(read.ok) << read.body;
  EXPECT_EQ(read.json(), "from elsewhere");
}

// A paste into an empty clipboard is undone by emptying it again; a picture
// or files, which the pages cannot put back, are told apart and never cleared.
TEST(ClipboardPlugin, TellsAnEmptyClipboardFromOneWithoutText) {
  TestHost host;
  auto plugin = make_clipboard_plugin();
  plugin->init(host);
  ASSERT_TRUE(call_plugin(*plugin, "write_text", {{"text", "pasted"}}).ok);
  ASSERT_TRUE(call_plugin(*plugin, "clear").ok);
  auto empty = call_plugin(*plugin, "read_text");
  EXPECT_FALSE(empty.ok);
  // Both situations fail the call, so the error text is the only thing a page can tell them apart
  // by.
  EXPECT_EQ(empty.body, "the clipboard is empty");

  Child owner({system_python(), helper_script("clipboard_helper.py"), "image"});
  ASSERT_EQ(owner.line(), "ready");
  auto picture = call_plugin(*plugin, "read_text");
  EXPECT_FALSE(picture.ok);
  EXPECT_EQ(picture.body, "the clipboard holds no text");
  // Clearing answers ok even though the picture stays. Had it been removed, the next read would
  // say "the clipboard is empty".
  ASSERT_TRUE(call_plugin(*plugin, "clear").ok);
  EXPECT_EQ(call_plugin(*plugin, "read_text").body, "the clipboard holds no text");
}

TEST(NotificationPlugin, ReachesTheNotificationDaemonAndPermissionIsGranted) {
  Child daemon({system_python(), helper_script("fake_notification_server.py")});
  // The daemon has to be ready before the plugin sends anything, or the notification would find
  // nobody to receive it.
  ASSERT_EQ(daemon.line(), "ready");
  TestHost host;
  auto plugin = make_notification_plugin();
  plugin->init(host);
  EXPECT_EQ(call_plugin(*plugin, "is_permission_granted").body, "true");
  EXPECT_EQ(call_plugin(*plugin, "request_permission").body, "\"granted\"");
  auto shown = call_plugin(*plugin, "notify",
                           {{"title", "Update ready"}, {"body", "Merrowin 1.9.1 is installed."}});
  ASSERT_TRUE(shown.ok) << shown.body;
  // The daemon prints what it received as one JSON line, so the fields are checked as they came
  // off the bus and not as the plugin was given them.
  auto seen = daemon.line();
  ASSERT_TRUE(seen);
  auto notification = Json::parse(*seen);
  EXPECT_EQ(notification["app"], "Merrowin");
  EXPECT_EQ(notification["summary"], "Update ready");
  EXPECT_EQ(notification["body"], "Merrowin 1.9.1 is installed.");
  EXPECT_FALSE(call_plugin(*plugin, "notify", {{"body", "no title"}}).ok);
}

// Answers the first dialog that appears with `response`.
void answer_dialog_when_shown(int response) {
  // Has to be called before the request that opens the dialog, because that request waits for its
  // reply. The timer looks every 50 ms from the main loop that runs meanwhile, and goes on until
  // it finds a visible dialog.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        int response = GPOINTER_TO_INT(data);
        GList* windows = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* w = windows; w != nullptr; w = w->next) {
          if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            gtk_dialog_response(GTK_DIALOG(w->data), response);
            answered = true;
            // One timer answers one dialog. The response may destroy the window, so the list is
            // not walked any further.
            break;
          }
        }
        // The list belongs to the caller but the windows in it do not, so only the list is freed.
        g_list_free(windows);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      GINT_TO_POINTER(response));
}

TEST(DialogPlugin, MessageAndQuestionsAnswerFromTheDialog) {
  TestHost host;
  auto plugin = make_dialog_plugin();
  plugin->init(host);
  answer_dialog_when_shown(GTK_RESPONSE_OK);
  EXPECT_EQ(call_plugin(*plugin, "message", {{"title", "Merrowin"}, {"message", "Saved."}}).body,
            "null");
  answer_dialog_when_shown(GTK_RESPONSE_OK);
  EXPECT_EQ(call_plugin(*plugin, "confirm", {{"message", "Run this plan?"}}).body, "true");
  answer_dialog_when_shown(GTK_RESPONSE_CANCEL);
  EXPECT_EQ(call_plugin(*plugin, "ask", {{"message", "Quit?"}, {"kind", "warning"}}).body, "false");
  // This is the response GTK gives when a dialog is closed through its window frame; it must count
  // as a no.
  answer_dialog_when_shown(GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(call_plugin(*plugin, "confirm", {{"message", "Closed by the window manager"}}).body,
            "false");
  // No answer is set up here, so the missing text has to be refused without a dialog that would
  // wait for one.
  EXPECT_FALSE(call_plugin(*plugin, "message", {{"title", "no message"}}).ok);
}

TEST(ProcessPlugin, ExitAndRestartGoThroughTheHostAfterTheReply) {
  TestHost host;
  auto plugin = make_process_plugin();
  plugin->init(host);
  auto exit = call_plugin(*plugin, "exit", {{"code", 3}});
  EXPECT_TRUE(exit.ok);
  // The reply comes before the exit, so the main loop has to run on until the host is asked. The
  // test host records the code instead of ending the process.
  spin_until([&] { return !host.exit_codes_.empty(); }, std::chrono::seconds(2));
  EXPECT_EQ(host.exit_codes_, std::vector<int>{3});
  EXPECT_TRUE(call_plugin(*plugin, "restart").ok);
  spin_until([&] { return host.restarts_ > 0; }, std::chrono::seconds(2));
  EXPECT_EQ(host.restarts_, 1);
  // A code that is not a number is refused.
  EXPECT_FALSE(call_plugin(*plugin, "exit", {{"code", "soon"}}).ok);
}

TEST(SecureStorePlugin, PrivateFileWhereNoSecretServiceRuns) {
  // The test session's bus has no Secret Service running.
  testing::TempFolder tmp;
  TestHost host;
  testing::use_app_folders(host, tmp.path());
  auto plugin = make_secure_store_plugin();
  plugin->init(host);
  const std::string key = "ravo-merrowin-auth";
  const std::string record =
      R"({"jwt":"e30.e30.sig","user":{"$id":"u1","name":"A","email":"a@b"}})";
  // A key that was never stored reads as JSON null.
  EXPECT_EQ(call_plugin(*plugin, "get", {{"key", key}}).body, "null");
  auto stored = call_plugin(*plugin, "set", {{"key", key}, {"value", record}});
  ASSERT_TRUE(stored.ok) << stored.body;
  // The record was stored without naming a window and is read as "overlay-2": records are shared
  // between windows.
  auto read = call_plugin(*plugin, "get", {{"key", key}}, "overlay-2");
  ASSERT_TRUE(read.ok) << read.body;
  EXPECT_EQ(read.json(), record);

  // Beside the logs, in no folder the pages' file operations reach.
  std::string file = tmp.path() + "/state/secure-store/secure-store.json";
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type; 0600 lets the owner read and write
  // and gives others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // rfind with position 0 matches only at the start, so this tests for a prefix. The added slash
  // keeps a folder such as "/data" from matching "/data-sibling".
  for (const auto& folder : host.scopes_.fs_read_dirs) EXPECT_NE(file.rfind(folder + "/", 0), 0u) << folder;
  EXPECT_NE(::stat((host.paths_.data_dir + "/secure-store.json").c_str(), &info), 0);

  // A fresh plugin (the next run) reads the same record.
  auto next_run = make_secure_store_plugin();
  next_run->init(host);
  EXPECT_EQ(call_plugin(*next_run, "get", {{"key", key}}).json(), record);
  ASSERT_TRUE(call_plugin(*next_run, "delete", {{"key", key}}).ok);
  // The first plugin object sees the deletion made through the second, so it must not answer from
  // a copy it kept in memory.
  EXPECT_EQ(call_plugin(*plugin, "get", {{"key", key}}).body, "null");
  // Deleting a key that is already gone succeeds, whereas a set without a value and an empty key
  // are refused.
  EXPECT_TRUE(call_plugin(*plugin, "delete", {{"key", key}}).ok);
  EXPECT_FALSE(call_plugin(*plugin, "set", {{"key", key}}).ok);
  EXPECT_FALSE(call_plugin(*plugin, "get", {{"key", ""}}).ok);
}

TEST(SecureStorePlugin, ARecordPlantedWhereThePagesWriteIsNeverTaken) {
  // A page can write the data folder (fs|write_text_file): a record it plants
  // there must not become the sign-in record, in this run or the next.
  testing::TempFolder tmp;
  TestHost host;
  testing::use_app_folders(host, tmp.path());
  const std::string planted = R"({"jwt":"e30.e30.planted"})";
  ASSERT_EQ(g_mkdir_with_parents(host.paths_.data_dir.c_str(), 0700), 0);
  const std::string path = host.paths_.data_dir + "/secure-store.json";
  // The planted file is a JSON object with the record under the real key, so only its place can be
  // the reason for not taking it.
  ASSERT_TRUE(g_file_set_contents(
      path.c_str(), Json{{"ravo-merrowin-auth", planted}}.dump().c_str(), -1, nullptr));
  // The second round catches a plugin that ignores the file at first but takes it over for its
  // next start.
  for (int run = 0; run < 2; ++run) {
    auto plugin = make_secure_store_plugin();
    plugin->init(host);
    EXPECT_EQ(call_plugin(*plugin, "get", {{"key", "ravo-merrowin-auth"}}).body, "null")
        << "run " << run;
  }
  struct stat info;
  // Nothing was stored through the plugin, so the private file must not exist; if it did, the
  // planted record could have been copied into it.
  EXPECT_NE(::stat((tmp.path() + "/state/secure-store/secure-store.json").c_str(), &info), 0);
}

}  // namespace
}  // namespace merrowin::framework::plugins

// InitGoogleTest comes first and takes its own flags out of the arguments before GTK reads them.
// gtk_init_check reports a missing display through its result, where gtk_init would end the
// process.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display; running them does.
  gtk_init_check(&argc, &argv);
  return RUN_ALL_TESTS();
}
