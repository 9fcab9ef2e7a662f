import { signInSiteBase } from "../../foundation/config";
import { logDiagnostic } from "../../foundation/diagnostics";
import { maskSecrets } from "../../foundation/secrets";
import { openUrl } from "../../platform/plugins";
import { errorText } from "../../platform/bridge";
import {
  apiBase,
  backendFetch,
  deadline,
  parseJsonObject,
  serviceUnreachableMessage,
  type FetchLike,
} from "../backend/http";
import { accountClient, type AccountClient } from "./accountClient";
import {
  authLoaded,
  cachedAuthRecord,
  clearAuthRecord,
  patchAuthRecord,
  readAuthRecord,
  setCurrentJwt,
  setJwtRefresher,
  setSessionEndHook,
  writeAuthRecord,
  type AuthUser,
} from "./tokens";

// The account provider's logic: browser sign-in with its poll, the session and device
// refreshes, the start-up check and sign-out. Only the main window runs it. The component in
// AuthProvider.tsx is a thin shell over one instance.

export const refreshPeriodMs = 840_000;
export const pollIntervalMs = 2_000;
export const pollGiveUpMs = 300_000;
export const deviceName = "Merrowin (Linux)";
/** Each sign-in endpoint request; a poll that takes longer is simply a tick without answer. */
export const authRequestTimeoutMs = 15_000;

export const signInPath = "/login?source=merrowin";
export const signUpPath = "/signup?source=merrowin";

export interface AuthState {
  user: AuthUser | null;
  isLoading: boolean;
  awaiting: boolean;
  authError: string | null;
  /** The sign-in page to open by hand, while waiting after the browser did not open. */
  signInAddress: string | null;
  /** The last poll of a pending sign-in could not reach the service. */
  unreachable: boolean;
}

export const browserFailurePrefix = "Couldn't open the browser: ";
export const unreachableMessage = serviceUnreachableMessage;

/** No sign-in pending: the waiting panel's fields cleared. */
const idle = { awaiting: false, authError: null, signInAddress: null, unreachable: false } as const;

export interface AuthDeps {
  account: AccountClient;
  fetch: () => FetchLike;
  openUrl: (url: string) => Promise<void>;
  randomCode: () => string;
  now: () => number;
  backendBase: () => string;
  siteBase: string;
}

export function defaultAuthDeps(): AuthDeps {
  return {
    account: accountClient(),
    fetch: backendFetch,
    openUrl,
    randomCode: () => crypto.randomUUID(),
    now: Date.now,
    backendBase: () => apiBase(),
    siteBase: signInSiteBase,
  };
}

/** The browser page for a path and link code. */
export function signInPageAddress(siteBase: string, path: string, code: string): string {
  const base = siteBase.replace(/\/+$/, "");
  return `${base}${path}${path.includes("?") ? "&" : "?"}link_code=${code}`;
}

/** A failure's message with any credential masked, for texts the user sees. */
function failureMessage(error: unknown): string {
  const text = error instanceof Error ? error.message : errorText(error);
  return maskSecrets(text);
}

function logAuth(message: string): void {
  logDiagnostic("auth", message);
  console.warn(`[auth] ${maskSecrets(message)}`);
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** The user object of a reply, its three fields as text. */
export function replyUser(value: unknown): AuthUser | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const field = (key: string) => (typeof v[key] === "string" ? (v[key] as string) : "");
  return { $id: field("$id"), name: field("name"), email: field("email") };
}

type DeviceRefresh = { kind: "ok"; jwt: string } | { kind: "dead" } | { kind: "transient" };

interface PollAttempt {
  code: string;
  startedAt: number;
  /** Set once a ready reply has been taken; later ticks change nothing. */
  taken: boolean;
}

export class AuthController {
  private state: AuthState;
  private listeners = new Set<(state: AuthState) => void>();
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private refreshTimer: ReturnType<typeof setInterval> | null = null;
  private attempt: PollAttempt | null = null;
  private refreshing: Promise<string | null> | null = null;
  private disposed = false;

  constructor(private readonly deps: AuthDeps = defaultAuthDeps()) {
    const record = cachedAuthRecord();
    this.state = {
      user: record?.user ?? null,
      isLoading: record === null,
      awaiting: false,
      authError: null,
      signInAddress: null,
      unreachable: false,
    };
  }

  getState(): AuthState {
    return this.state;
  }

  subscribe(listener: (state: AuthState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<AuthState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.state);
  }

  private url(path: string): string {
    return this.deps.backendBase() + path;
  }

  private async request(
    path: string,
    init: RequestInit,
  ): Promise<{ status: number; ok: boolean; body: Record<string, unknown> | null }> {
    const limit = deadline(authRequestTimeoutMs);
    try {
      const reply = await this.deps.fetch()(this.url(path), { ...init, signal: limit.signal });
      const body = parseJsonObject(await reply.text());
      return { status: reply.status, ok: reply.ok, body };
    } finally {
      limit.done();
    }
  }

  // --- start-up and teardown -------------------------------------------------------------

  /** Runs once when the provider mounts. */
  async start(): Promise<void> {
    setJwtRefresher(() => this.refreshSession());
    setSessionEndHook(() => this.logout());
    await authLoaded();
    const record = await readAuthRecord();
    if (record) {
      this.deps.account.setJwt(record.jwt);
      if (record.sessionSecret) this.deps.account.setSessionSecret(record.sessionSecret);
    }
    if (!record) {
      this.set({ isLoading: false });
      return;
    }
    // A stored sign-in counts at once: the assistant shows while the check runs behind it, so a
    // slow or hanging account service never holds the window on the loading screen.
    this.set({ user: record.user, isLoading: false });
    const jwt = await this.refreshSession();
    if (jwt) {
      this.startRefreshTimer();
      await this.enrolDevice();
      return;
    }
    const stored = (await readAuthRecord())?.jwt ?? record.jwt;
    let status: number;
    try {
      status = (
        await this.request("/api/users/me", {
          method: "GET",
          headers: { Authorization: `Bearer ${stored}` },
        })
      ).status;
    } catch {
      // No network: keep the sign-in and try again on the timer.
      this.startRefreshTimer();
      return;
    }
    if (status >= 200 && status < 300) {
      this.startRefreshTimer();
      await this.enrolDevice();
    } else {
      logAuth(`stored sign-in refused (${status}); signing out`);
      await this.logout();
    }
  }

  /** The provider unmounts: timers stop and the hooks are emptied. */
  dispose(): void {
    this.stopPolling();
    this.attempt = null;
    this.stopRefreshTimer();
    setJwtRefresher(null);
    setSessionEndHook(null);
    this.disposed = true;
    this.listeners.clear();
  }

  // --- browser sign-in -------------------------------------------------------------------

  signIn(): Promise<void> {
    return this.beginBrowserSignIn(signInPath);
  }

  signUp(): Promise<void> {
    return this.beginBrowserSignIn(signUpPath);
  }

  async beginBrowserSignIn(path: string): Promise<void> {
    const code = this.deps.randomCode();
    const address = signInPageAddress(this.deps.siteBase, path, code);
    this.stopPolling();
    this.attempt = null;
    const attempt: PollAttempt = { code, startedAt: this.deps.now(), taken: false };
    this.attempt = attempt;
    this.set({ awaiting: true, authError: null, signInAddress: null, unreachable: false });
    try {
      await this.deps.openUrl(address);
    } catch (error) {
      // Without a browser the sign-in can still finish: the page shows the address to open
      // elsewhere, and the poll goes on as if the tab had opened.
      if (this.attempt !== attempt) return;
      this.set({
        authError: `${browserFailurePrefix}${failureMessage(error)}`,
        signInAddress: address,
      });
    }
    if (this.attempt !== attempt || this.disposed) return;
    this.pollTimer = setInterval(() => void this.pollTick(attempt), pollIntervalMs);
  }

  cancel(): void {
    this.stopPolling();
    this.attempt = null;
    this.set(idle);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  private isCurrent(attempt: PollAttempt): boolean {
    return this.attempt === attempt && !attempt.taken && !this.disposed;
  }

  /** One poll; public for tests that drive ticks by hand. */
  async pollTick(attempt: PollAttempt): Promise<void> {
    if (!this.isCurrent(attempt)) return;
    if (this.deps.now() - attempt.startedAt > pollGiveUpMs) {
      this.stopPolling();
      this.attempt = null;
      // Giving up says nothing, unless the service was out of reach: then that is the reason.
      const reason = this.state.unreachable ? unreachableMessage : null;
      this.set({ ...idle, authError: reason });
      return;
    }
    let reply: { status: number; ok: boolean; body: Record<string, unknown> | null };
    try {
      reply = await this.request(
        `/api/auth/desktop-token/poll?code=${encodeURIComponent(attempt.code)}`,
        { method: "GET" },
      );
    } catch (error) {
      // A request that got no answer at all (a network error, not a time-out): the service is
      // out of reach.
      if (this.isCurrent(attempt) && error instanceof TypeError) {
        this.set({ unreachable: true });
      }
      return;
    }
    // A tick that answers after the sign-in finished, or after cancel, changes nothing.
    if (!this.isCurrent(attempt)) return;
    if (this.state.unreachable) this.set({ unreachable: false });
    if (reply.status === 202 || !reply.ok || !reply.body) return;
    const body = reply.body;
    const user = replyUser(body.user);
    if (body.status !== "ready" || !user) return;
    attempt.taken = true;
    this.stopPolling();
    await this.takeReadyReply(attempt, body, user);
  }

  private async takeReadyReply(
    attempt: PollAttempt,
    body: Record<string, unknown>,
    user: AuthUser,
  ): Promise<void> {
    const tokenUserId = text(body.tokenUserId);
    const tokenSecret = text(body.tokenSecret);
    const replyJwt = text(body.jwt);
    const replySecret = text(body.sessionSecret) ?? undefined;
    const stillWanted = () => this.attempt === attempt && !this.disposed;
    if (tokenUserId && tokenSecret) {
      const { account } = this.deps;
      try {
        try {
          await account.deleteCurrentSession();
        } catch {
          // No session yet: nothing to delete.
        }
        account.setJwt(null);
        const secret = await account.createSessionFromToken(tokenUserId, tokenSecret);
        if (secret) account.setSessionSecret(secret);
        const jwt = await account.createJwt();
        if (!stillWanted()) return;
        await this.completeSignIn(jwt, user, secret || replySecret);
      } catch (error) {
        if (!stillWanted()) return;
        if (replyJwt) {
          await this.completeSignIn(replyJwt, user, replySecret);
        } else {
          this.attempt = null;
          this.set({ ...idle, authError: `Sign-in failed: ${failureMessage(error)}` });
        }
      }
      return;
    }
    if (replyJwt) {
      await this.completeSignIn(replyJwt, user, replySecret);
      return;
    }
    this.attempt = null;
    this.set({ ...idle, authError: "Sign-in returned no credentials. Try again." });
  }

  async completeSignIn(jwt: string, user: AuthUser, sessionSecret?: string): Promise<void> {
    const { account } = this.deps;
    this.attempt = null;
    account.setJwt(jwt);
    if (sessionSecret) account.setSessionSecret(sessionSecret);
    setCurrentJwt(jwt);
    this.set({ ...idle, user });
    await writeAuthRecord(sessionSecret ? { jwt, sessionSecret, user } : { jwt, user });
    this.startRefreshTimer();
    await this.enrolDevice();
  }

  // --- device token ----------------------------------------------------------------------

  async enrolDevice(): Promise<void> {
    try {
      const record = await readAuthRecord();
      if (!record || record.deviceRefreshToken) return;
      const reply = await this.request("/api/auth/desktop-refresh/enroll", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${record.jwt}` },
        body: JSON.stringify({ deviceName }),
      });
      if (!reply.ok) {
        logAuth(`device enrolment refused (${reply.status})`);
        return;
      }
      const refreshToken = text(reply.body?.refreshToken);
      if (refreshToken) await patchAuthRecord({ deviceRefreshToken: refreshToken });
    } catch (error) {
      logAuth(`device enrolment failed: ${failureMessage(error)}`);
    }
  }

  async refreshWithDeviceToken(): Promise<DeviceRefresh> {
    const record = await readAuthRecord();
    const refreshToken = record?.deviceRefreshToken;
    if (!refreshToken) return { kind: "dead" };
    let reply: { status: number; ok: boolean; body: Record<string, unknown> | null };
    try {
      reply = await this.request("/api/auth/desktop-refresh", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ refreshToken }),
      });
    } catch {
      return { kind: "transient" };
    }
    if (reply.status === 401) return { kind: "dead" };
    const body = reply.body;
    const tokenUserId = text(body?.tokenUserId);
    const tokenSecret = text(body?.tokenSecret);
    if (!reply.ok || !body || !tokenUserId || !tokenSecret) return { kind: "transient" };
    const replacement = text(body.refreshToken);
    if (replacement) await patchAuthRecord({ deviceRefreshToken: replacement });
    const { account } = this.deps;
    try {
      account.setJwt(null);
      try {
        await account.deleteCurrentSession();
      } catch {
        // The old session is usually gone already: that is why we are here.
      }
      const secret = await account.createSessionFromToken(tokenUserId, tokenSecret);
      if (secret) account.setSessionSecret(secret);
      const jwt = await account.createJwt();
      account.setJwt(jwt);
      setCurrentJwt(jwt);
      const user = body.user !== undefined ? replyUser(body.user) : null;
      await patchAuthRecord({
        jwt,
        ...(secret ? { sessionSecret: secret } : {}),
        ...(user ? { user } : {}),
      });
      if (user) this.set({ user });
      return { kind: "ok", jwt };
    } catch (error) {
      logAuth(`device refresh failed: ${failureMessage(error)}`);
      return { kind: "transient" };
    }
  }

  // --- session refresh -------------------------------------------------------------------

  /** The refresher hook; calls that overlap share one refresh. */
  refreshSession(): Promise<string | null> {
    this.refreshing ??= this.runRefresh().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async runRefresh(): Promise<string | null> {
    const { account } = this.deps;
    account.setJwt(null);
    try {
      const jwt = await account.createJwt();
      account.setJwt(jwt);
      setCurrentJwt(jwt);
      await patchAuthRecord({ jwt });
      return jwt;
    } catch {
      const device = await this.refreshWithDeviceToken();
      if (device.kind === "ok") return device.jwt;
      account.setJwt((await readAuthRecord())?.jwt ?? null);
      return null;
    }
  }

  startRefreshTimer(): void {
    this.stopRefreshTimer();
    if (this.disposed) return;
    this.refreshTimer = setInterval(() => void this.refreshSession(), refreshPeriodMs);
  }

  private stopRefreshTimer(): void {
    if (this.refreshTimer !== null) clearInterval(this.refreshTimer);
    this.refreshTimer = null;
  }

  // --- sign-out --------------------------------------------------------------------------

  async logout(): Promise<void> {
    this.stopPolling();
    this.attempt = null;
    this.stopRefreshTimer();
    const record = await readAuthRecord();
    const refreshToken = record?.deviceRefreshToken;
    if (refreshToken) {
      void this.request("/api/auth/desktop-refresh", {
        method: "DELETE",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ refreshToken }),
      }).catch(() => undefined);
    }
    const { account } = this.deps;
    try {
      await account.deleteCurrentSession();
    } catch {
      // Signing out goes on without the account service.
    }
    account.setJwt(null);
    account.setSessionSecret(null);
    setCurrentJwt(null);
    await clearAuthRecord();
    this.set({ ...idle, user: null, authError: this.state.authError });
  }
}
