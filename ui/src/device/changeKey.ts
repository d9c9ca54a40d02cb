import type { Change, Target } from "./records";

// The key under which a waiting change is kept: the target followed by the kind of change, so that
// each endpoint has at most one waiting change of each kind and each balance channel its own
// ("speakersvolume", "microphonemute", "speakers0", "speakers1", "speakersreset").
export function changeKey(target: Target, change: Change): string {
  if (change === "resetBalance") return `${target}reset`;
  if ("volume" in change) return `${target}volume`;
  if ("muted" in change) return `${target}mute`;
  return `${target}${change.channel.index}`;
}
