import { mergeClasses } from "./mergeClasses";

/** Mood values of the persona's expression input. */
export const AvatarMood = { Idle: 0, Smile: 1, Happy: 2, Surprised: 5 } as const;
export type AvatarMoodValue = (typeof AvatarMood)[keyof typeof AvatarMood];

export const avatarStillImage = "/brand/ravo-illustration.png";

export interface AvatarProps {
  size?: number;
  mood?: AvatarMoodValue;
  className?: string;
}

/**
 * The persona. This build ships no animation file, so every avatar is the still illustration;
 * the mood is kept on the element so the style sheet (and tests) can tell the scenes apart.
 */
export function Avatar({ size = 128, mood = AvatarMood.Idle, className }: AvatarProps) {
  return (
    <img
      class={mergeClasses("mw-avatar", className)}
      src={avatarStillImage}
      alt="Ravo"
      width={size}
      height={size}
      data-mood={mood}
      style={{ width: `${size}px`, height: `${size}px`, objectFit: "contain" }}
    />
  );
}
