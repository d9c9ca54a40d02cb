// The warning line's text: the page's error text first, else the audio part's failure of the
// report, else nothing.

import { isOk, type DiagnosticsReport } from "../device/records";

export function warningText(error: string, report: DiagnosticsReport | undefined): string {
  if (error) return error;
  if (report && !isOk(report.audio)) return report.audio.Err;
  return "";
}
