// The one global the pages use.
(function () {
  "use strict";
  var invoke = window.__MERROWIN_IPC__;
  var events = window.__MERROWIN_EVENTS__;
  if (!invoke || !events) return;
  Object.defineProperty(window, "__MERROWIN__", {
    value: Object.freeze({
      invoke: invoke,
      listen: events.listen,
      emit: events.emit,
      emitTo: events.emitTo,
      label: "__MERROWIN_LABEL__",
    }),
    enumerable: true,
  });
})();
