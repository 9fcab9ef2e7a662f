/*
 * Routes a page's call by its name: the synchronous family is tried first, and only a name it does
 * not know goes on to the task family. One call object is lent to both by reference, so the first
 * must leave it intact when it declines. The table is a description that routing does not consult,
 * so a new command needs a row here as well as a handler in the matching family.
 */
#include "lib/commands/dispatcher.h"

namespace merrowin::commands {

// The 37 rows are 11 for the UI thread and 26 blocking ones. Keep the size in step with the rows:
// one too many fails to compile, while one too few leaves an entry with an empty name.
const std::array<CommandInfo, 37> kDeskCommands = {{
    {"desk_speak", CommandThread::Ui},
    {"desk_stop_speak", CommandThread::Ui},
    {"desk_mouse_move", CommandThread::Ui},
    {"desk_configure_overlay", CommandThread::Ui},
    {"desk_start_cursor_stream", CommandThread::Ui},
    {"desk_cursor_position", CommandThread::Ui},
    {"desk_wake_status", CommandThread::Ui},
    {"desk_check_screen_permission", CommandThread::Ui},
    {"desk_request_screen_permission", CommandThread::Ui},
    {"desk_check_accessibility_permission", CommandThread::Ui},
    {"desk_request_accessibility_permission", CommandThread::Ui},
    {"desk_wake_start", CommandThread::Blocking},
    {"desk_wake_stop", CommandThread::Blocking},
    {"desk_wake_preauth", CommandThread::Blocking},
    {"desk_check_automation_permission", CommandThread::Blocking},
    {"desk_enable_ax", CommandThread::Blocking},
    {"desk_get_ui_elements", CommandThread::Blocking},
    {"desk_get_ui_elements_native", CommandThread::Blocking},
    {"desk_element_at_point", CommandThread::Blocking},
    {"desk_press_at_point", CommandThread::Blocking},
    {"desk_click_ref", CommandThread::Blocking},
    {"desk_wait_for", CommandThread::Blocking},
    {"desk_type_text", CommandThread::Blocking},
    {"desk_press_key", CommandThread::Blocking},
    {"desk_mouse_click", CommandThread::Blocking},
    {"desk_mouse_down", CommandThread::Blocking},
    {"desk_mouse_up", CommandThread::Blocking},
    {"desk_mouse_drag", CommandThread::Blocking},
    {"desk_list_windows", CommandThread::Blocking},
    {"desk_list_apps", CommandThread::Blocking},
    {"desk_focus_window", CommandThread::Blocking},
    {"desk_open_app", CommandThread::Blocking},
    {"desk_close_app", CommandThread::Blocking},
    {"desk_list_capture_targets", CommandThread::Blocking},
    {"desk_capture_probe", CommandThread::Blocking},
    {"desk_capture_screen", CommandThread::Blocking},
    {"desk_capture_target_thumbnail", CommandThread::Blocking},
}};

bool dispatch_command(PageCall call, const CommandContext& context) {
  // Here true means the reply is already settled.
  if (dispatch_sync_command(call, context)) return true;
  return dispatch_async_command(call, context);
}

}  // namespace merrowin::commands
