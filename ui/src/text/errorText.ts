// The text a failure is shown by. The native commands reject with a JSON string (the error's text
// form); anything else that can reach a rejection is turned into readable text here.

export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message || reason.name;
  if (reason === undefined || reason === null) return "Неизвестная ошибка";
  try {
    const json = JSON.stringify(reason);
    if (json !== undefined) return json;
  } catch {
    // A cyclic or otherwise unserialisable value: fall back to its string form.
  }
  return String(reason);
}
