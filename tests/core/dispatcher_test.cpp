/*
 * Sends named page calls with JSON or raw bytes through dispatch_command and checks what comes
 * back and what reached the desktop. A FakeDesktop notes each operation as a line of text, so
 * argument decoding and defaults show up in its call list, while a Responder catches the reply or
 * the rejection. Commands marked for the UI thread must settle on the calling thread before
 * dispatch returns; the others settle on threads of the runtime. The helper call_with hides that
 * difference by waiting for the first settlement, so a test can look at the recorded calls right
 * after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fake_desktop.h"
#include "lib/commands/dispatcher.h"

namespace merrowin::commands {
namespace {

using merrowin::testing::FakeDesktop;
using merrowin::testing::RecordingApp;

// What one call led to. The body holds JSON text when ok is true and the plain error message
// otherwise; a settle_count above 1 means the page would have been answered twice.
struct Outcome {
  bool recognised = false;
  bool settled_before_return = false;
  bool ok = false;
  std::string body;
  std::thread::id settled_on;
  int settle_count = 0;
};

// Each test gets a fresh set of these members. They are destroyed in reverse order, so context_,
// which points at the others, goes first, and the runtime goes before the speech state and the
// desktop that its jobs use.
class DispatcherTest : public ::testing::Test {
 protected:
  Outcome call(const std::string& name, const std::string& args_json = "{}") {
    return call_with(name, Json::parse(args_json));
  }

  // Runs one command and waits for its answer, so it may be called from several threads at once:
  // all that it writes belongs to this one call.
  Outcome call_with(const std::string& name, std::variant<Json, BytesPayload> args) {
    // Shared with the callback, not held on the stack, since a late or repeated settlement may
    // arrive after this function has returned.
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::promise<void>>();
    auto settle_count = std::make_shared<std::atomic<int>>(0);
    auto responder = std::make_shared<Responder>([outcome, done, settle_count](bool ok, std::string body) {
      outcome->ok = ok;
      outcome->body = std::move(body);
      outcome->settled_on = std::this_thread::get_id();
      // Only the first settlement fulfils the promise, as a second set_value would throw; further
      // ones are merely counted. It comes after the fields are written, so the waiting thread
      // finds them complete.
      if (settle_count->fetch_add(1) == 0) done->set_value();
    });
    // The last value names the calling window and turns up again in recorded calls such as
    // "mouse_down 1,2 none none by main".
    PageCall page_call{name, std::move(args), responder, "main"};
    outcome->recognised = dispatch_command(std::move(page_call), context_);
    // Read at once after the dispatch. For a background command it may be either value, depending
    // on how fast the job ran, so only UI commands are held to it.
    outcome->settled_before_return = responder->settled();
    // An unrecognised name is never settled, and waiting for it would cost the full ten seconds.
    if (outcome->recognised) {
      EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    }
    // Give a buggy second settlement a moment to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(outcome->recognised ? 5 : 0));
    outcome->settle_count = settle_count->load();
    return *outcome;
  }

  FakeDesktop desktop_;
  desktop::tts::TtsState tts_;
  // The 4 is the number of threads per lane that OutstandingWaitsLeaveShortCommandsAnsweredAtOnce
  // counts on; change them together.
  desktop::TaskRuntime runtime_{2, 4};
  CommandContext context_{&desktop_, std::make_shared<RecordingApp>(), &tts_, &runtime_};
};

TEST_F(DispatcherTest, TableHasElevenSynchronousAndTwentySixAsynchronousCommands) {
  // A set, so that a name listed twice would make the total fall short of 11 + 26 = 37.
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : kDeskCommands) {
    names.insert(c.name);
    sync += c.thread == CommandThread::Ui;
  }
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(sync, 11);
  // Every listed name is recognised, and recognised by the family the table says.
  for (const auto& c : kDeskCommands) {
    // Called without arguments, many commands fail to decode. That is fine here: a rejection must
    // also settle exactly once and on the thread that the table promises.
    auto out = call(std::string(c.name), "{}");
    EXPECT_TRUE(out.recognised) << c.name;
    if (c.thread == CommandThread::Ui) {
      EXPECT_TRUE(out.settled_before_return) << c.name;
      EXPECT_EQ(out.settled_on, std::this_thread::get_id()) << c.name;
    } else {
      // Holds for rejections too, so a background command does not answer on the caller's thread
      // even when its arguments are bad.
      EXPECT_NE(out.settled_on, std::this_thread::get_id()) << c.name;
    }
    EXPECT_EQ(out.settle_count, 1) << c.name;
  }
}

// Names must match exactly: other case, a trailing space or a foreign prefix is refused. The
// responder then stays unsettled and the caller gets false.
TEST_F(DispatcherTest, UnknownNamesAreNotTakenAndNothingRuns) {
  for (const char* name : {"desk_unknown", "Desk_speak", "desk_speak ", "", "plugin:fs|exists"}) {
    auto out = call(name, R"({"text":"hi"})");
    EXPECT_FALSE(out.recognised) << name;
    EXPECT_EQ(out.settle_count, 0) << name;
  }
  EXPECT_TRUE(desktop_.calls().empty());
  EXPECT_EQ(command_not_found("Desk_speak"), "Command Desk_speak not found");
}

TEST_F(DispatcherTest, DecodeFailuresNameKeyAndCommandAndRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  // Each message names the key, the command and the reason. An absent key is "missing", while null
  // or a wrong kind is an "invalid type". A number of the right kind but out of range is an
  // "invalid value": 2147483648 is one more than an i32 can hold. 1e3 counts as floating point
  // although it is whole, yet a whole 10 is accepted where an f64 is wanted.
  const Case cases[] = {
      {"desk_mouse_move", R"({"x":10})",
       "invalid args `y` for command `desk_mouse_move`: command desk_mouse_move missing required "
       "key y"},
      {"desk_mouse_move", R"({"x":10,"y":"20"})",
       "invalid args `y` for command `desk_mouse_move`: invalid type: string \"20\", expected f64"},
      {"desk_mouse_move", R"({"x":null,"y":1})",
       "invalid args `x` for command `desk_mouse_move`: invalid type: null, expected f64"},
      {"desk_focus_window", R"({})",
       "invalid args `app_name` for command `desk_focus_window`: command desk_focus_window missing "
       "required key "
       "app_name"},
      {"desk_enable_ax", R"({"pid":12.5})",
       "invalid args `pid` for command `desk_enable_ax`: invalid type: floating point `12.5`, "
       "expected i32"},
      {"desk_enable_ax", R"({"pid":2147483648})",
       "invalid args `pid` for command `desk_enable_ax`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"desk_get_ui_elements_native", R"({"pid":1,"max_depth":-1})",
       "invalid args `max_depth` for command `desk_get_ui_elements_native`: invalid value: integer "
       "`-1`, expected "
       "u32"},
      {"desk_capture_screen", R"({"compression":"ultra"})",
       "invalid args `compression` for command `desk_capture_screen`: unknown variant `ultra`, "
       "expected one of "
       "`none`, `low`, `medium`, `high`"},
      {"desk_mouse_click", R"({"x":1,"y":2,"button":"Left"})",
       "invalid args `button` for command `desk_mouse_click`: unknown variant `Left`, expected one "
       "of `left`, "
       "`right`, `center`"},
      {"desk_mouse_click", R"({"x":1,"y":2,"modifiers":["cmd",1]})",
       "invalid args `modifiers` for command `desk_mouse_click`: invalid type: integer `1`, "
       "expected a string"},
      {"desk_capture_screen", R"({"region":{"x":1,"y":2,"width":3}})",
       "invalid args `region` for command `desk_capture_screen`: missing field `height`"},
      {"desk_wait_for", R"({"condition":"window","value":"x","timeout_ms":1e3})",
       "invalid args `timeout_ms` for command `desk_wait_for`: invalid type: floating point "
       "`1000.0`, expected u64"},
      {"desk_speak", R"({"text":5})", "invalid args `text` for command `desk_speak`: invalid type: integer `5`, "
                                      "expected a string"},
      {"desk_close_app", R"({"name":"x","force":"yes"})",
       "invalid args `force` for command `desk_close_app`: invalid type: string \"yes\", expected "
       "a boolean"},
      // Bounds: no call holds a button, clicks on, or keeps a thread waiting for long.
      {"desk_mouse_drag", R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"duration_ms":3600000})",
       "invalid args `duration_ms` for command `desk_mouse_drag`: invalid value: integer "
       "`3600000`, expected at most "
       "60000 (one minute)"},
      {"desk_mouse_click", R"({"x":1,"y":2,"click_count":4294967295})",
       "invalid args `click_count` for command `desk_mouse_click`: invalid value: integer "
       "`4294967295`, expected at "
       "most 3 (a triple click)"},
      {"desk_mouse_click", R"({"x":1,"y":2,"click_count":4})",
       "invalid args `click_count` for command `desk_mouse_click`: invalid value: integer `4`, "
       "expected at most 3 (a "
       "triple click)"},
      {"desk_wait_for", R"({"condition":"window","value":"x","timeout_ms":600001})",
       "invalid args `timeout_ms` for command `desk_wait_for`: invalid value: integer `600001`, "
       "expected at most "
       "600000 (ten minutes)"},
      // Keys are decoded in table order: the first failing key is reported.
      {"desk_mouse_drag", R"({"to_x":"a"})",
       "invalid args `from_x` for command `desk_mouse_drag`: command desk_mouse_drag missing "
       "required key from_x"},
  };
  for (const auto& c : cases) {
    auto out = call(c.command, c.args);
    EXPECT_TRUE(out.recognised);
    EXPECT_FALSE(out.ok) << c.command << " " << c.args;
    EXPECT_EQ(out.body, c.expected) << c.command << " " << c.args;
  }
  // The call list is not reset between cases, so this one check covers them all.
  EXPECT_TRUE(desktop_.calls().empty());
}

// Raw bytes hold no keys, so the first argument to be decoded fails. A command without arguments
// never looks at the payload and still succeeds.
TEST_F(DispatcherTest, BytesPayloadFailsOnTheFirstArgument) {
  auto out = call_with("desk_speak", BytesPayload{"raw"});
  EXPECT_EQ(out.body,
            "invalid args `text` for command `desk_speak`: command desk_speak expected a value for "
            "key text but the "
            "IPC call used a bytes payload");
  auto no_args = call_with("desk_list_apps", BytesPayload{"raw"});
  EXPECT_TRUE(no_args.ok);
}

TEST_F(DispatcherTest, ArgumentsReachTheOperationWithTheLayersDefaults) {
  // One command line with the operation text it must record. A null expected_reply means that the
  // reply is not compared.
  struct Case {
    const char* command;
    const char* args;
    const char* expected_call;
    const char* expected_reply;
  };
  // For optional keys, null counts as absent. The dispatcher fills in some defaults itself, such
  // as full_screen, medium and a depth of 12, and passes other gaps on as none. Depth is cut to 20
  // rather than rejected, so 50 and 21 both arrive as 20. Durations and click counts are not cut:
  // 60000, 3 and 600000 are the largest accepted values, next to the rejected ones in the decoding
  // test. Unknown keys such as voice are ignored.
  const Case cases[] = {
      {"desk_mouse_move", R"({"x":10,"y":20})", "mouse_move 10,20", "null"},
      {"desk_speak", R"({"text":"hi","voice":"x"})", "speak hi child=false", "null"},
      {"desk_capture_screen", R"({})", "capture full_screen none none medium", nullptr},
      {"desk_capture_screen", R"({"mode":null,"compression":null})", "capture full_screen none none medium", nullptr},
      {"desk_capture_screen", R"({"window_id":5})", "capture full_screen 5 none medium", nullptr},
      {"desk_capture_screen", R"({"mode":"region","region":{"x":1,"y":2,"width":3,"height":4},"compression":"none"})",
       "capture region none 1,2,3,4 none", nullptr},
      {"desk_get_ui_elements_native", R"({"pid":123,"max_depth":50})", "native_tree 123 20", nullptr},
      {"desk_get_ui_elements_native", R"({"pid":1,"max_depth":21})", "native_tree 1 20", nullptr},
      {"desk_get_ui_elements_native", R"({"pid":1,"max_depth":0})", "native_tree 1 0", nullptr},
      {"desk_get_ui_elements_native", R"({"pid":123})", "native_tree 123 12", nullptr},
      {"desk_get_ui_elements", R"({"app_name":"Files"})", "get_ui_elements Files none none", "[]"},
      {"desk_mouse_click", R"({"x":1,"y":2,"button":null})", "mouse_click 1,2 none none none", "null"},
      {"desk_mouse_click", R"({"x":1.5,"y":2,"button":"right","click_count":2,"modifiers":["cmd","shift"]})",
       "mouse_click 1.5,2 right 2 [cmd,shift]", "null"},
      {"desk_mouse_drag", R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4})", "mouse_drag 1,2 3,4 none", "null"},
      {"desk_mouse_down", R"({"x":1,"y":2})", "mouse_down 1,2 none none by main", "null"},
      {"desk_mouse_drag", R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"duration_ms":60000})",
       "mouse_drag 1,2 3,4 60000", "null"},
      {"desk_mouse_click", R"({"x":1,"y":2,"click_count":3})", "mouse_click 1,2 none 3 none",
       "null"},
      {"desk_wait_for", R"({"condition":"window","value":"Save","timeout_ms":600000})",
       "wait_for window Save none 600000", "\"Found\""},
      {"desk_wait_for", R"({"condition":"window","value":"Save"})", "wait_for window Save none none", "\"Found\""},
      {"desk_wake_start", R"({})", "wake_start false", "null"},
      {"desk_wake_preauth", R"({})", "wake_preauth", "\"authorized\""},
      {"desk_wake_preauth", R"({"ask_again":true})", "wake_preauth ask_again", "\"authorized\""},
      {"desk_wake_start", R"({"debug":true})", "wake_start true", "null"},
      {"desk_close_app", R"({"name":"Files"})", "close_app Files none", "null"},
      {"desk_press_at_point", R"({"x":1,"y":2,"expected_title":"OK"})", "press_at 1,2 none OK",
       R"({"pressed":false,"reason":"no_element","element":null})"},
      {"desk_element_at_point", R"({"x":1,"y":2,"pid":7})", "element_at 1,2 7", "null"},
      {"desk_cursor_position", R"({})", "cursor_position", R"({"x":3.5,"y":4.0})"},
      {"desk_wake_status", R"({})", "wake_status", "\"authorized\""},
      {"desk_check_accessibility_permission", R"({})", "check_accessibility_permission", "false"},
      {"desk_capture_probe", R"({})", "capture_probe", R"({"ok":true,"width":10,"height":20,"detail":null})"},
  };
  for (const auto& c : cases) {
    // Empties the record, so that the single call expected below belongs to this case alone.
    desktop_.reset();
    auto out = call(c.command, c.args);
    ASSERT_TRUE(out.ok) << c.command << " " << out.body;
    ASSERT_EQ(desktop_.calls().size(), 1u) << c.command;
    EXPECT_EQ(desktop_.calls()[0], c.expected_call) << c.args;
    if (c.expected_reply) EXPECT_EQ(out.body, c.expected_reply) << c.command;
  }
}

TEST_F(DispatcherTest, OperationErrorsAreTheRejectionUnchanged) {
  desktop_.failure = "Unknown key: hyper";
  for (const char* command : {"desk_mouse_move", "desk_press_key", "desk_cursor_position"}) {
    // One set of arguments serves all three commands, since each takes the keys it knows and
    // ignores the rest.
    auto out = call(command, R"({"x":1,"y":1,"combo":"hyper"})");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.body, "Unknown key: hyper") << command;
  }
  // Stopping speech has no way to fail: even with the failure still set, it answers null.
  auto stop = call("desk_stop_speak");
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.body, "null");
}

// Makes operations blow up inside their background job. Commands with a natural "no" answer turn
// that into an ordinary reply, and the others reject with the reason.
TEST_F(DispatcherTest, JoinFailuresRejectOrAnswerTheFallback) {
  desktop_.panics = {"list_windows", "capture_probe", "enable_deep_ax", "check_automation_permission",
                     "wake_preauth", "capture"};
  auto windows = call("desk_list_windows");
  EXPECT_FALSE(windows.ok);
  // The task's number follows this prefix and is not fixed, so the start and the quoted message
  // are checked separately.
  EXPECT_TRUE(windows.body.rfind("background task failed: task ", 0) == 0) << windows.body;
  EXPECT_NE(windows.body.find("panicked with message \"list_windows blew up\""), std::string::npos);

  auto probe = call("desk_capture_probe");
  ASSERT_TRUE(probe.ok);
  auto probe_json = Json::parse(probe.body);
  // The probe is a report about failure, so it resolves with ok false, a zero size and the reason
  // as its detail.
  EXPECT_EQ(probe_json["ok"], false);
  EXPECT_EQ(probe_json["width"], 0);
  EXPECT_EQ(probe_json["height"], 0);
  EXPECT_TRUE(probe_json["detail"].get<std::string>().rfind("background task failed: ", 0) == 0);

  EXPECT_EQ(call("desk_enable_ax", R"({"pid":1})").body, "false");
  EXPECT_EQ(call("desk_check_automation_permission").body, "false");
  EXPECT_EQ(call("desk_wake_preauth").body, "\"unavailable\"");

  // The pool keeps working after a job blew up.
  desktop_.panics.clear();
  // Both operations were among those that blew up, so this shows the threads and the commands
  // alike are usable again.
  EXPECT_TRUE(call("desk_list_windows").ok);
  EXPECT_TRUE(call("desk_capture_screen").ok);
}

TEST_F(DispatcherTest, OutstandingWaitsLeaveShortCommandsAnsweredAtOnce) {
  // As many waits as the blocking pool has threads, and then some: none of them
  // may keep a short command from its thread.
  std::promise<void> release;
  // A shared future, so that one release lets all the held waits go together.
  desktop_.waits_hold = release.get_future().share();
  constexpr int kWaits = 8;  // twice this runtime's four threads per lane
  std::vector<std::future<Outcome>> waits;
  for (int i = 0; i < kWaits; ++i)
    waits.push_back(std::async(std::launch::async, [this] {
      return call("desk_wait_for", R"({"condition":"window","value":"Never","timeout_ms":600000})");
    }));
  // Four recorded waits mean that each thread of the lane is taken and the remaining four are
  // queued. Only from here on does a quick answer prove anything.
  while (desktop_.calls().size() < 4) {  // every thread of the lane holds a wait
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Run on a thread of its own so that the test can give up after five seconds and say why, where
  // a direct call would block it.
  auto listed = std::async(std::launch::async, [this] { return call("desk_list_apps"); });
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "a short command waited for a wait";
  EXPECT_TRUE(listed.get().ok);
  // Must come before the results are collected, because the waits end only now. Each held call
  // gives its answer ten seconds in call_with, which the five second limit above stays below.
  release.set_value();
  for (auto& wait : waits) EXPECT_TRUE(wait.get().ok);
}

TEST_F(DispatcherTest, ConcurrentCallsOfOneCommandEachGetTheirOwnReply) {
  constexpr int kCalls = 32;
  std::vector<std::future<Outcome>> futures;
  for (int i = 0; i < kCalls; ++i) {
    futures.push_back(std::async(std::launch::async, [this, i] {
      // Doubled braces are literal ones for fmt, so call 3 sends {"app_filter":"app3"}.
      return call("desk_list_windows", fmt::format(R"({{"app_filter":"app{}"}})", i));
    }));
  }
  for (auto& f : futures) {
    auto out = f.get();
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.settle_count, 1);
  }
  // Exactly one operation per call: none was dropped, merged with another or run twice.
  EXPECT_EQ(desktop_.calls().size(), static_cast<size_t>(kCalls));
}

TEST_F(DispatcherTest, SpeakSeesTheSharedSpeechState) {
  // Set after context_ was built, so the operation can see it only if the context refers to this
  // very object. Without a child, the same command records child=false.
  tts_.child = desktop::tts::SpeechChild{123, -1, 1};
  auto out = call("desk_speak", R"({"text":"again"})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(desktop_.calls().back(), "speak again child=true");
}

}  // namespace
}  // namespace merrowin::commands
