// The JSON records that the native commands take and answer. Field names and their order are those
// the native writers produce; an optional field arrives as null.

export type Target = "speakers" | "microphone";

/** One change that a `set_audio` request carries. */
export type Change =
  | { volume: number }
  | { muted: boolean }
  | { channel: { index: number; volume: number } }
  | "resetBalance";

export type Effect = "tolvane" | "bass" | "surround" | "noiseReduction";
export type Parameter = "tolvaneLevel" | "bassLevel" | "bassCutoff" | "roomSize" | "surroundMode";

/** A value or an error text, as the native side writes results that can fail separately. */
export type Result<T> = { Ok: T } | { Err: string };

export interface EndpointState {
  active: boolean;
  writable: boolean;
  volume: number | null;
  muted: boolean | null;
  channels: number[];
  surround: boolean | null;
}

export interface AudioState {
  speakers: EndpointState | null;
  microphone: EndpointState | null;
}

export interface HidCollection {
  page: number;
  usage: number;
  revision: number;
}

export interface DiagnosticsReport {
  hid: Result<HidCollection[]>;
  audio: Result<AudioState>;
}

export interface Setting {
  parameter: Parameter;
  value: number;
}

export interface EffectState {
  effect: Effect;
  enabled: boolean | null;
  unavailable: string | null;
  settings: Setting[];
}

export interface Equalizer {
  enabled: boolean;
  bands: number[];
}

export function isOk<T>(result: Result<T>): result is { Ok: T } {
  return "Ok" in result;
}
