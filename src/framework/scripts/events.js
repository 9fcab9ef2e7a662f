// App-wide events on the page side: handlers per event name, registered with
// the shell by id so that it only sends a window the events it listens to.
// The events come as the answers to one standing call, which is made again
// as soon as it is answered.
(function () {
  "use strict";
  var invoke = window.__MERROWIN_IPC__;
  if (!invoke) return;
  var handlers = new Map();
  var nextId = 1;
  var pumping = false;

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: the handler must be a function");
    var id = nextId++;
    return invoke("plugin:event|listen", { event: event, id: id }).then(function () {
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      if (!pumping) pump();
      return function unlisten() {
        var set = handlers.get(event);
        if (!set || !set.delete(id)) return;
        if (set.size === 0) handlers.delete(event);
        invoke("plugin:event|unlisten", { event: event, id: id }).catch(function () {});
      };
    });
  }

  function deliver(event, payload) {
    var set = handlers.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try {
        handler(payload);
      } catch (error) {
        console.error("[events] handler of " + event + " failed:", error);
      }
    });
  }

  // Stops on a failed call: the page is going, or a newer call took over; the next listen
  // starts it again.
  function pump() {
    pumping = true;
    invoke("plugin:event|next", {}).then(
      function (batch) {
        for (var i = 0; i < batch.length; i++) deliver(batch[i][0], batch[i][1]);
        pump();
      },
      function () {
        pumping = false;
      }
    );
  }

  Object.defineProperty(window, "__MERROWIN_EVENTS__", {
    value: Object.freeze({
      listen: listen,
      emit: function (event, payload) {
        return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
      },
      emitTo: function (label, event, payload) {
        return invoke("plugin:event|emit_to", {
          target: label,
          event: event,
          payload: payload === undefined ? null : payload,
        });
      },
    }),
  });
})();
