// The question patterns by which a turn is routed. Every test is false for an empty or missing
// text. The patterns are kept as written so they can be read against each other.

export const locatePattern =
  /\b(where\s+(is|do|can|should)|how\s+do\s+i\s+(click|find|open|access|use|get\s+to)|point\s+(at|to)|show\s+me\s+(the|where)|click\s+(the|on)|find\s+the|locate\s+the|highlight\s+the)\b/i;
export const guidancePattern =
  /\b(how\s+(do|would|can|could)\s+i|how\s+to|where\s+(do|can|should)\s+i|guide\s+me|walk\s+me\s+through|help\s+me|show\s+me\s+how|teach\s+me)\b|\b(create|add|make|start|set\s*up|setup|configure|change|edit|update|adjust|customi[sz]e|enable|disable|turn\s+(on|off)|toggle|select|choose|pick|rename|delete|remove|share|invite|export|import|upload|download|install|publish|deploy|schedule|book|attach|insert|new)\b/i;
export const howToPattern =
  /\b(how\s+(do\s+i|to)\s+(export|install|configure|set\s*up|setup|publish|deploy|enable|disable|build|launch|download|upload|record))\b/i;
export const nextPattern = /^\s*(next|continue|go\s*on|keep\s*going|what'?s?\s*next)[\s.!?]*$/i;
export const stopPattern = /^\s*(stop|quit|cancel|never\s*mind|nevermind)[\s.!?]*$/i;
export const repeatPattern =
  /^\s*(repeat|say\s+(it|that)\s*again|say\s+again|once\s+more|what\s+(did\s+you|d['\u2019]you)\s+say)[\s.!?]*$/i;
export const generalKnowledgePattern =
  /^\s*(who\s+(is|are|was|were)|tell\s+me\s+about|what\s+(is|does|do)|info\s+(about|on)|how\s+old\s+is)\s+(?!this|that|it|my\s+screen|on\s+(my\s+)?screen|going\s+on|happening|the\s+screen|here|i\s|i\b).+/i;
// ".env" starts with a non-word character, so a leading word boundary would only let it match
// after a letter ("a.env") and never for the usual title ".env - Editor"; it stands apart here.
export const sensitiveTitlePattern =
  /\b(password|credential|secret|keepass|bitwarden|1password|lastpass|authenticator|banking|sign\s*in|login)\b|\.env\b/i;
export const clickVerbPattern = /\b(?:(?:left|right|double)[\s-]*)?(?:click|press|tap|hit|push)\b/i;
export const questionWordPattern =
  /\b(where|how\s+do\s+i|how\s+can\s+i|what|which|why|show\s+me\s+where|can\s+you\s+(?:tell|show))\b/i;
export const doItNowPattern =
  /^\s*(?:please\s+|just\s+|now\s+|ok(?:ay)?\s+)?(?:do\s+it|do\s+that|go\s+ahead|click(?:\s+(?:it|that|this))?|press(?:\s+(?:it|that|this))?|tap(?:\s+(?:it|that))?)[\s.!?]*$/i;
export const codeReviewPattern =
  /\b(code\s*review|review\s+(?:my|this|the)?\s*(?:code|function|file|snippet|diff|pr|pull\s*request|changes)|(?:any|find|spot)\s+(?:bugs|issues|problems|errors)|what(?:'|\u2019)?s\s+wrong\s+with\s+(?:this|my|the)|refactor\s+(?:this|my|the)|critique\s+(?:my|this|the)?\s*code|improve\s+(?:this|my)\s+code|is\s+(?:this|my)\s+code\s+(?:good|correct|ok|right))\b/i;
export const actionPattern =
  /\b(open|launch|start|switch\s+to|go\s+to|bring\s+up|jump\s+to|type|enter|input|write\s+(?:in|into|out)|paste|copy|cut|select\s+all|save|send|submit|reply|compose|fill\s+(?:in|out)|search\s+for|quit|close|delete|rename|undo|redo|scroll|hold|press\s+and\s+hold|long[\s-]?press|drag|record|voice\s+(?:message|memo|note)|hit\s+(?:enter|return|escape|tab)|press\s+(?:enter|return|escape|tab|cmd|command|control|ctrl|option|alt|shift))\b/i;
export const confirmPattern =
  /^\s*(?:please\s+)?(go\s+ahead|do\s+it|yes(?:\s+please)?|yep|yeah|confirm|proceed|sure|ok(?:ay)?(?:\s+go)?|run\s+it|send\s+it)[\s.!?]*$/i;
export const webSearchPattern =
  /\b(search\s+(the\s+)?(web|internet|online)|search\s+for|look\s+up|google|web\s+search|latest|newest|most\s+recent|breaking|news|headlines?|today'?s|right\s+now|currently|current\s+(price|version|status|weather|score|news|value)|price\s+of|stock\s+(price|market)|market\s+cap|weather|forecast|temperature\s+(in|outside|today)|score\s+of|who\s+won|election|release\s+date|released?\s+(yet|when)|is\s+[\w\s.]{2,40}\s+down\b|outage|exchange\s+rate|crypto(currency)?|bitcoin|ethereum|in\s+the\s+news|what\s+happened\s+(today|yesterday|this\s+week)|20(2[5-9]|3\d))\b/i;

type Text = string | null | undefined;

function present(text: Text): text is string {
  return typeof text === "string" && text !== "";
}

const matches = (pattern: RegExp) => (text: Text) => present(text) && pattern.test(text);

export const isLocateQuestion = matches(locatePattern);
export const isGuidanceQuestion = (text: Text) =>
  present(text) && (locatePattern.test(text) || guidancePattern.test(text));
export const isHowToQuestion = matches(howToPattern);
export const isNextCommand = matches(nextPattern);
export const isStopCommand = matches(stopPattern);
export const isRepeatCommand = matches(repeatPattern);
export const isGeneralKnowledgeQuestion = (text: Text) =>
  present(text) && generalKnowledgePattern.test(text.trim());
/** Given a window title, not a question. */
export const isSensitiveTitle = matches(sensitiveTitlePattern);
export const isClickNowRequest = (text: Text) =>
  present(text) &&
  (doItNowPattern.test(text) || (clickVerbPattern.test(text) && !questionWordPattern.test(text)));
export const isCodeReviewRequest = matches(codeReviewPattern);
export const isActionRequest = matches(actionPattern);
export const isConfirmReply = (text: Text) => present(text) && confirmPattern.test(text.trim());
export const isWebSearchQuestion = matches(webSearchPattern);
