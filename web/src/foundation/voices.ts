export interface VoiceOption {
  /** Name of a prebuilt voice of the hosted speech services. */
  id: string;
  label: string;
  description: string;
  gender: "masculine" | "feminine" | "neutral";
  sampleLine: string;
  /** Embedded image path. */
  avatar: string;
  accent: string;
}

export const defaultVoiceId = "Iapetus";

export const voiceCatalog: readonly VoiceOption[] = [
  {
    id: "Iapetus",
    label: "Lucius",
    description: "Clear and articulate",
    gender: "masculine",
    sampleLine: "Hi, I'm Lucius. Clear, calm, and straight to the point.",
    avatar: "/voices/ravo-meeting-avatar.jpg",
    accent: "#34FF9B",
  },
  {
    id: "Charon",
    label: "Marcus",
    description: "Deep and confident",
    gender: "masculine",
    sampleLine: "Marcus here. Deep voice, steady hands, zero fluff.",
    avatar: "/voices/ravo-meeting-avatar-detective.jpg",
    accent: "#8B5CF6",
  },
  {
    id: "Kore",
    label: "Aurelia",
    description: "Warm and clear",
    gender: "feminine",
    sampleLine: "Hey, I'm Aurelia. Warm, clear, and happy to help.",
    avatar: "/voices/ravo-meeting-avatar-zen.jpg",
    accent: "#F472B6",
  },
  {
    id: "Puck",
    label: "Julius",
    description: "Bright and energetic",
    gender: "masculine",
    sampleLine: "Julius! Bright, quick, and ready when you are.",
    avatar: "/voices/ravo-meeting-avatar-rocker.jpg",
    accent: "#F59E0B",
  },
  {
    id: "Aoede",
    label: "Livia",
    description: "Calm and professional",
    gender: "feminine",
    sampleLine: "I'm Livia. Calm, professional, and always composed.",
    avatar: "/voices/ravo-meeting-avatar-scholar.jpg",
    accent: "#60A5FA",
  },
  {
    id: "Fenrir",
    label: "Romulus",
    description: "Bold and authoritative",
    gender: "masculine",
    sampleLine: "Romulus speaking. Bold moves, confident answers.",
    avatar: "/voices/ravo-meeting-avatar-astronaut.jpg",
    accent: "#EF4444",
  },
  {
    id: "Leda",
    label: "Irena",
    description: "Friendly and approachable",
    gender: "feminine",
    sampleLine: "Hi there, I'm Irena. Friendly, upbeat, and at your side.",
    avatar: "/voices/ravo-meeting-avatar-chef.jpg",
    accent: "#FB923C",
  },
  {
    id: "Orus",
    label: "Titus",
    description: "Steady and composed",
    gender: "masculine",
    sampleLine: "This is Titus. Steady, measured, and dependable.",
    avatar: "/voices/ravo-meeting-avatar-cyber.jpg",
    accent: "#22D3EE",
  },
  {
    id: "Zephyr",
    label: "Octavia",
    description: "Soft and thoughtful",
    gender: "neutral",
    sampleLine: "I'm Octavia. Soft-spoken, thoughtful, and here for you.",
    avatar: "/voices/ravo-meeting-avatar-zen.jpg",
    accent: "#A78BFA",
  },
  {
    id: "Sulafat",
    label: "Valeria",
    description: "Warm and inviting",
    gender: "feminine",
    sampleLine: "I'm Valeria. Warm, inviting, and glad you're here.",
    avatar: "/voices/ravo-meeting-avatar-chef.jpg",
    accent: "#FBBF24",
  },
];

/** Ids are compared exactly: no trimming, no case folding. */
export function isKnownVoice(id: unknown): id is string {
  return typeof id === "string" && voiceCatalog.some((voice) => voice.id === id);
}
