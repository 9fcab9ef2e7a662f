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

  function read(reply) {
    if (reply.charCodeAt(0) === 49) return JSON.parse(reply.slice(1));
    throw reply.slice(1);
  }

  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: name, args: args === undefined ? {} : args, token: token });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    // Replies come back as the call's error text: "1" and the JSON reply, or "0" and the error
    // text. An error without a mark comes from the engine, and a call the shell dropped ends
    // with no string at all.
    return post(text).then(
      function () {
        throw "the call ended without a reply";
      },
      function (error) {
        var reply = errorText(error);
        var kind = reply.charCodeAt(0);
        if (kind === 49 || kind === 48) return read(reply);
        throw reply;
      }
    );
  }

  Object.defineProperty(window, "__MERROWIN_IPC__", { value: invoke });
})();
