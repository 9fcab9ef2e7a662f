// Token state shared by the backend and the account stand-ins: one fixed test
// user, login tokens, account sessions, JWTs, device refresh tokens and the
// short-lived realtime tokens. Every credential is random; "expire" kills the
// current ones of a kind so tests can walk the refresh roads.
import { randomBytes, randomUUID } from "node:crypto";

export const TEST_USER = Object.freeze({
  $id: "standin-user",
  name: "Test User",
  email: "test.user@example.com",
});

const JWT_LIFETIME_S = 15 * 60;
const SESSION_LIFETIME_S = 365 * 24 * 3600;
const VOICE_TOKEN_LIFETIME_S = 30 * 60;

const random = (bytes = 24) => randomBytes(bytes).toString("hex");
const base64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");

export class TokenState {
  constructor() {
    this.reset();
  }

  reset() {
    this.loginTokens = new Map(); // secret -> {userId, used}
    this.sessions = new Map(); // secret -> session record
    this.jwts = new Map(); // jwt -> {userId, sessionId, dead}
    this.refreshTokens = new Map(); // token -> {userId, dead}
    this.voiceTokens = new Map(); // name -> {used, expiresAt, voiceName, resumptionHandle}
    this.linkCodes = new Map(); // link code -> ready poll reply
    this.usedLinkCodes = new Set(); // link codes whose ready reply was taken
  }

  // ----- login tokens (what the browser sign-in and the device refresh hand out) -----
  issueLoginToken(userId = TEST_USER.$id) {
    const secret = random(32);
    this.loginTokens.set(secret, { userId, used: false });
    return { userId, secret };
  }

  // ----- account sessions -----
  /** A session from a login token; null when the token is unknown, used or belongs to someone else. */
  createSessionFromToken(userId, secret) {
    const token = this.loginTokens.get(secret);
    if (!token || token.used || token.userId !== userId) return null;
    token.used = true;
    const now = new Date();
    const session = {
      $id: randomUUID().replaceAll("-", "").slice(0, 20),
      $createdAt: now.toISOString(),
      $updatedAt: now.toISOString(),
      userId,
      expire: new Date(now.getTime() + SESSION_LIFETIME_S * 1000).toISOString(),
      provider: "token",
      providerUid: userId,
      providerAccessToken: "",
      providerAccessTokenExpiry: "",
      providerRefreshToken: "",
      ip: "127.0.0.1",
      osCode: "",
      osName: "",
      osVersion: "",
      clientType: "library",
      clientCode: "",
      clientName: "",
      clientVersion: "",
      clientEngine: "",
      clientEngineVersion: "",
      deviceName: "",
      deviceBrand: "",
      deviceModel: "",
      countryCode: "--",
      countryName: "Unknown",
      current: true,
      factors: ["token"],
      secret: random(32),
      mfaUpdatedAt: "",
      dead: false,
    };
    this.sessions.set(session.secret, session);
    return session;
  }

  sessionBySecret(secret) {
    const session = secret ? this.sessions.get(secret) : undefined;
    return session && !session.dead ? session : null;
  }

  sessionById(id) {
    for (const session of this.sessions.values())
      if (session.$id === id && !session.dead) return session;
    return null;
  }

  deleteSession(session) {
    session.dead = true;
  }

  // ----- JWTs (what the backend's bearer check accepts) -----
  issueJwt(session) {
    const now = Math.floor(Date.now() / 1000);
    const payload = { userId: session.userId, sessionId: session.$id, exp: now + JWT_LIFETIME_S };
    const jwt = `${base64url({ typ: "JWT", alg: "HS256" })}.${base64url(payload)}.${random(32)}`;
    this.jwts.set(jwt, { userId: session.userId, sessionId: session.$id, dead: false });
    return jwt;
  }

  /** The user of a live JWT, else null. */
  userForJwt(jwt) {
    const record = jwt ? this.jwts.get(jwt) : undefined;
    return record && !record.dead ? record.userId : null;
  }

  // ----- device refresh tokens -----
  issueRefreshToken(userId) {
    const token = `drt_${random(32)}`;
    this.refreshTokens.set(token, { userId, dead: false });
    return token;
  }

  /** Exchanges a live device token for a replacement; null when it is dead or unknown. */
  rotateRefreshToken(token) {
    const record = token ? this.refreshTokens.get(token) : undefined;
    if (!record || record.dead) return null;
    record.dead = true;
    return { userId: record.userId, refreshToken: this.issueRefreshToken(record.userId) };
  }

  revokeRefreshToken(token) {
    const record = this.refreshTokens.get(token);
    if (record) record.dead = true;
    return Boolean(record);
  }

  // ----- realtime tokens -----
  issueVoiceToken(details) {
    const name = `auth_tokens/${random(24)}`;
    this.voiceTokens.set(name, {
      used: false,
      expiresAt: Date.now() + VOICE_TOKEN_LIFETIME_S * 1000,
      ...details,
    });
    return name;
  }

  /** Takes a realtime token for one connection; null when it is unknown, used or expired. */
  takeVoiceToken(name) {
    const record = name ? this.voiceTokens.get(name) : undefined;
    if (!record || record.used || record.expiresAt < Date.now()) return null;
    record.used = true;
    return record;
  }

  // ----- browser sign-in -----
  // Null when the code was used up already: a code signs in once.
  completeBrowserSignIn(linkCode) {
    if (this.usedLinkCodes.has(linkCode)) return null;
    const token = this.issueLoginToken(TEST_USER.$id);
    const reply = {
      status: "ready",
      user: { ...TEST_USER },
      tokenUserId: token.userId,
      tokenSecret: token.secret,
    };
    this.linkCodes.set(linkCode, reply);
    return reply;
  }

  /** The poll's answer for a link code: "pending", "used", or the ready reply, handed out once. */
  pollLinkCode(linkCode) {
    if (this.usedLinkCodes.has(linkCode)) return { status: "used" };
    const reply = this.linkCodes.get(linkCode);
    if (!reply) return { status: "pending" };
    this.linkCodes.delete(linkCode);
    this.usedLinkCodes.add(linkCode);
    return reply;
  }

  expire(what) {
    const table = { jwt: this.jwts, session: this.sessions, refresh: this.refreshTokens }[what];
    if (!table) return false;
    for (const record of table.values()) record.dead = true;
    return true;
  }
}
