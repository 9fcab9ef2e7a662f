// Each test file talks to its own stand-in over real loopback sockets.
import { afterAll, beforeAll, beforeEach } from "vitest";

import { createStandIn } from "../src/server.js";

export function useStandIn() {
  const server = { base: "", port: 0, instance: null };
  beforeAll(async () => {
    server.instance = await createStandIn();
    server.port = await server.instance.listen(0);
    server.base = `http://127.0.0.1:${server.port}`;
  });
  afterAll(async () => {
    await server.instance?.close();
  });
  beforeEach(async () => {
    await control(server, "reset");
  });
  return server;
}

export async function control(server, name, body = {}) {
  const res = await fetch(`${server.base}/__control/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const reply = await res.json();
  if (!res.ok) throw new Error(`control ${name}: ${res.status} ${JSON.stringify(reply)}`);
  return reply;
}

export async function log(server) {
  return (await fetch(`${server.base}/__control/log`)).json();
}

/** A signed-in test user: {jwt, sessionSecret, refreshToken, user}. */
export const signIn = (server) => control(server, "token");

export async function call(server, method, path, { body, jwt, headers = {}, raw } = {}) {
  const res = await fetch(`${server.base}${path}`, {
    method,
    headers: {
      ...(body !== undefined || raw !== undefined ? { "Content-Type": "application/json" } : {}),
      ...(jwt ? { Authorization: `Bearer ${jwt}` } : {}),
      ...headers,
    },
    body: raw !== undefined ? raw : body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}
