import type { CardSource } from "../../foundation/events";
import { loadSettings } from "../../foundation/settings";
import { apiBase } from "./http";
import { sessionCall } from "./request";

// Web search and page reading through the backend, and the results block for prompts.

export const searchTimeoutMs = 30_000;
export const maxPagesRead = 3;

export interface SearchResult {
  title: string;
  url: string;
  domain: string;
  snippet: string;
  favicon?: string;
}

export interface SearchResults {
  query: string;
  results: SearchResult[];
  answer?: string;
}

/** A read page: callers use its `title` and `content`. */
export interface ReadPage {
  title: string;
  content: string;
  [key: string]: unknown;
}

function searchUrl(): string {
  return `${apiBase(loadSettings())}/api/merrowin/search`;
}

export async function searchWeb(query: string, count = 5): Promise<SearchResults> {
  const reply = await sessionCall(
    "search",
    searchUrl(),
    { mode: "search", query, count },
    searchTimeoutMs,
  );
  const results: SearchResults = {
    query: typeof reply.query === "string" ? reply.query : query,
    results: Array.isArray(reply.results) ? (reply.results as SearchResult[]) : [],
  };
  if (typeof reply.answer === "string" && reply.answer !== "") results.answer = reply.answer;
  return results;
}

export async function readPages(urls: string[]): Promise<ReadPage[]> {
  const reply = await sessionCall(
    "search",
    searchUrl(),
    { mode: "read", urls: urls.slice(0, maxPagesRead) },
    searchTimeoutMs,
  );
  return Array.isArray(reply.pages) ? (reply.pages as ReadPage[]) : [];
}

/** The results as a text block for prompts; empty when there are none. */
export function formatSearchResults(results: SearchResults): string {
  if (results.results.length === 0) return "";
  const lines = [`Live web results for "${results.query}" (fetched just now):`];
  results.results.forEach((result, index) => {
    lines.push(`${index + 1}. ${result.title} (${result.domain})`);
    lines.push(`   ${result.snippet}`);
  });
  return lines.join("\n");
}

/** The results as the transcript card's source chips; a favicon only where the result has one. */
export function cardSources(results: SearchResults): CardSource[] {
  return results.results.map((result) => {
    const source: CardSource = {
      title: result.title,
      url: result.url,
      domain: result.domain,
      snippet: result.snippet,
    };
    if (result.favicon) source.favicon = result.favicon;
    return source;
  });
}
