// The device report of the settings tab "Устройство": the station's HID side, the two Windows
// endpoints and the list of HID collections.

import { isOk, type DiagnosticsReport } from "../device/records";
import { collectionKind, endpointStatusText, hex4 } from "./diagnosticsTexts";

export function DiagnosticsView({ report }: { report: DiagnosticsReport }) {
  const collections = isOk(report.hid) ? report.hid.Ok : [];
  return (
    <>
      <section data-testid="report-station">
        <h2>Док-станция Pellix Varnel</h2>
        {isOk(report.hid) ? (
          <p>
            {collections.length > 0
              ? "Обнаружена по USB · VID 0x2E47 · PID 0x0519"
              : "HID-коллекции станции не обнаружены"}
          </p>
        ) : (
          <p role="alert">Ошибка HID — {report.hid.Err}</p>
        )}
        <p class="note">Радиосвязь с гарнитурой не проверяется.</p>
      </section>
      <section data-testid="report-audio">
        <h2>Звук Windows</h2>
        {isOk(report.audio) ? (
          <dl>
            <dt>Динамики</dt>
            <dd>{endpointStatusText(report.audio.Ok.speakers)}</dd>
            <dt>Микрофон</dt>
            <dd>{endpointStatusText(report.audio.Ok.microphone)}</dd>
          </dl>
        ) : (
          <p role="alert">{report.audio.Err}</p>
        )}
      </section>
      {collections.length > 0 && (
        <section data-testid="report-collections">
          <h2>HID-коллекции ({collections.length})</h2>
          <table>
            <thead>
              <tr>
                <th>Usage Page</th>
                <th>Usage</th>
                <th>Ревизия</th>
                <th>Тип</th>
              </tr>
            </thead>
            <tbody>
              {collections.map((collection, index) => (
                <tr key={index}>
                  <td>{hex4(collection.page)}</td>
                  <td>{hex4(collection.usage)}</td>
                  <td>{hex4(collection.revision)}</td>
                  <td>{collectionKind(collection.page)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
    </>
  );
}
