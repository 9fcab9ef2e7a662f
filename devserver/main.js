#!/usr/bin/env node
// Stand-ins for the hosted services (backend, account service, sign-in site,
// release feed, realtime speech) on one loopback port, for tests and offline runs.
//
//   node devserver/main.js --port 0
//
// --announce-sign-in prints, on standard error, the sign-in page of every link code an app polls.
//
// Prints {"port": N} once it listens; exits when its standard input closes, so a
// test that dies leaves no server behind.
import { createStandIn } from "./src/server.js";

function parseArgs(argv) {
  const options = { port: 0, host: "127.0.0.1" };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const [key, inline] = arg.includes("=") ? arg.split(/=(.*)/s, 2) : [arg, undefined];
    const value = () => (inline !== undefined ? inline : argv[++i]);
    if (key === "--port") options.port = Number(value());
    else if (key === "--app-version") options.appVersion = value();
    else if (key === "--announce-sign-in")
      options.announceSignIn = (address) =>
        process.stderr.write(`Sign-in page for the waiting app: ${address}\n`);
    else if (key === "--help") {
      process.stdout.write(
        "usage: node main.js [--port N] [--app-version X.Y.Z] [--announce-sign-in]\n",
      );
      process.exit(0);
    } else {
      process.stderr.write(`unknown option: ${arg}\n`);
      process.exit(2);
    }
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    process.stderr.write("--port needs a number from 0 to 65535\n");
    process.exit(2);
  }
  return options;
}

// A fault in one request must not take the stand-in down under the tests that share it.
process.on("uncaughtException", (error) => process.stderr.write(`devserver: ${error.stack}\n`));
process.on("unhandledRejection", (error) =>
  process.stderr.write(`devserver: ${error?.stack ?? error}\n`),
);

const options = parseArgs(process.argv.slice(2));
let standIn;
let port;
try {
  standIn = await createStandIn(options);
  port = await standIn.listen(options.port, options.host);
} catch (error) {
  process.stderr.write(`devserver: cannot start: ${error.message}\n`);
  process.exit(1);
}
process.stdout.write(`${JSON.stringify({ port, pubkey: standIn.feedPublicKey })}\n`);

const stop = () => {
  standIn.close().finally(() => process.exit(0));
  // Open sockets must not keep a closing server alive.
  setTimeout(() => process.exit(0), 2000).unref();
};
process.stdin.on("end", stop);
process.stdin.on("close", stop);
process.stdin.on("error", stop);
process.stdin.resume();
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
