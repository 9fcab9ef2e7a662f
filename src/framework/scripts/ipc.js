// Call transport of the app's pages. The shell fills in the origin, the
// window's token and its label before injecting; a page of any other origin
// gets nothing.
(function () {
  "use strict";
  if (window.location.origin !== "__MERROWIN_ORIGIN__") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.merrowin;
  if (!channel) return;
  // Bound now, before any page script runs, so a page cannot swap the channel.
  var post = channel.postMessage.bind(channel);
  var token = "__MERROWIN_TOKEN__";

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // Calls the shell answers later: "2" and an id now, the outcome through settle().
  var waiting = new Map();
  var early = new Map();
  function settle(id, ok, value) {
    var waiter = waiting.get(id);
    if (!waiter) {
      early.set(id, { ok: ok, value: value });
      return;
    }
    waiting.delete(id);
    ok ? waiter.resolve(value) : waiter.reject(value);
  }
  function wait(id) {
    return new Promise(function (resolve, reject) {
      var outcome = early.get(id);
      if (outcome) {
        early.delete(id);
        outcome.ok ? resolve(outcome.value) : reject(outcome.value);
        return;
      }
      waiting.set(id, { resolve: resolve, reject: reject });
    });
  }

  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: name, args: args === undefined ? {} : args, token: token });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    // Replies come back as one string: "1" and the JSON reply, or "0" and the error text.
    return post(text).then(
      function (reply) {
        var kind = reply.charCodeAt(0);
        if (kind === 49) return JSON.parse(reply.slice(1));
        if (kind === 50) return wait(Number(reply.slice(1)));
        throw reply.slice(1);
      },
      function (error) {
        throw errorText(error);
      }
    );
  }

  Object.defineProperty(window, "__MERROWIN_IPC__", { value: invoke });
  Object.defineProperty(window, "__MERROWIN_IPC_SETTLE__", { value: settle });
})();
