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

  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: name, args: args === undefined ? {} : args, token: token });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    // Replies come back as one string, at once or once the shell has the outcome: "1" and
    // the JSON reply, or "0" and the error text. A call the shell dropped gets no string.
    return post(text).then(
      function (reply) {
        if (typeof reply !== "string") throw "the call ended without a reply";
        var kind = reply.charCodeAt(0);
        if (kind === 49) return JSON.parse(reply.slice(1));
        throw reply.slice(1);
      },
      function (error) {
        throw errorText(error);
      }
    );
  }

  Object.defineProperty(window, "__MERROWIN_IPC__", { value: invoke });
})();
