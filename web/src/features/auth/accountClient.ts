import { Account, Client } from "appwrite";
import { accountEndpoint, accountProjectId } from "../../foundation/config";
import { accountLibraryStorageKey } from "./tokens";

// The hosted account service, through its published client library. The pages use three of its
// calls; the rest of the service is not ours.

export interface AccountClient {
  /** The JWT the client's calls carry; null clears it, so calls use the session instead. */
  setJwt(jwt: string | null): void;
  setSessionSecret(secret: string | null): void;
  /** Creates a session from a login token; resolves with the new session's secret ("" = none). */
  createSessionFromToken(userId: string, secret: string): Promise<string>;
  /** A JWT for the current session. */
  createJwt(): Promise<string>;
  deleteCurrentSession(): Promise<void>;
}

function dropPageStorageCopy(): void {
  try {
    if (typeof localStorage !== "undefined") localStorage.removeItem(accountLibraryStorageKey);
  } catch {
    // No page storage: nothing was kept there either.
  }
}

// The library keeps a session cookie in page storage when its service asks for it; the session
// belongs in the secret store, so the copy is dropped before and after every call.
async function withoutPageStorage<T>(call: () => Promise<T>): Promise<T> {
  dropPageStorageCopy();
  try {
    return await call();
  } finally {
    dropPageStorageCopy();
  }
}

export function createAccountClient(
  endpoint: string = accountEndpoint,
  projectId: string = accountProjectId,
): AccountClient {
  const client = new Client().setEndpoint(endpoint).setProject(projectId);
  const account = new Account(client);
  const headers = client.headers as Record<string, string>;
  return {
    setJwt(jwt) {
      if (jwt) {
        client.setJWT(jwt);
      } else {
        delete headers["X-Appwrite-JWT"];
        client.config.jwt = "";
      }
    },
    setSessionSecret(secret) {
      if (secret) {
        client.setSession(secret);
      } else {
        delete headers["X-Appwrite-Session"];
        client.config.session = "";
      }
    },
    async createSessionFromToken(userId, secret) {
      const session = await withoutPageStorage(() => account.createSession({ userId, secret }));
      return typeof session.secret === "string" ? session.secret : "";
    },
    async createJwt() {
      const reply = await withoutPageStorage(() => account.createJWT());
      if (typeof reply.jwt !== "string" || reply.jwt === "") throw new Error("No JWT in reply");
      return reply.jwt;
    },
    async deleteCurrentSession() {
      await withoutPageStorage(() => account.deleteSession({ sessionId: "current" }));
    },
  };
}

let windowClient: AccountClient | null = null;

/** The window's one account client, made on first use. */
export function accountClient(): AccountClient {
  windowClient ??= createAccountClient();
  return windowClient;
}
