// The settings page: appearance, the keyboard help and the watched folders of the file index.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { formatRelativeTime } from "../format";
import { errorText, filesCall } from "../native";
import type { Settings } from "../settings";
import { backendLabel, readRoots, rootHealth, type WatchedRoot } from "./commands";
import "./settings.css";

export type AppearanceSettings = Pick<Settings, "theme" | "density" | "showHidden" | "reducedMotion">;

export interface SettingsPageProps {
  settings: AppearanceSettings;
  onSetting: <K extends keyof AppearanceSettings>(key: K, value: Settings[K]) => void;
  onBack: () => void;
  onShowHelp: () => void;
}

function lastComponent(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length === 0 ? path : parts[parts.length - 1];
}

function Row({ title, text, children }: { title: string; text: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        <span className="settings-row-hint">{text}</span>
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: [T, string][];
  onChange: (value: T) => void;
}) {
  return (
    <div className="settings-choice" role="radiogroup" aria-label={label}>
      {options.map(([option, text]) => (
        <button
          key={option}
          type="button"
          role="radio"
          aria-checked={value === option}
          data-checked={value === option ? "true" : undefined}
          onClick={() => onChange(option)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (value: boolean) => void }) {
  return (
    <button type="button" className="settings-switch" role="switch" aria-label={label} aria-checked={checked} onClick={() => onChange(!checked)}>
      <span className="settings-switch-knob" />
    </button>
  );
}

export function SettingsPage({ settings, onSetting, onBack, onShowHelp }: SettingsPageProps) {
  const [roots, setRoots] = useState<WatchedRoot[]>([]);
  const [path, setPath] = useState("");
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const mounted = useRef(true);

  const loadRoots = useCallback(async () => {
    try {
      const answer = await filesCall<unknown>("get_indexer_status");
      if (mounted.current) setRoots(readRoots(answer));
    } catch (failure) {
      console.error("Failed to load the indexer status:", failure);
      if (mounted.current) setStatus(errorText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void loadRoots();
    return () => {
      mounted.current = false;
    };
  }, [loadRoots]);

  const submit = async () => {
    const trimmed = path.trim();
    if (trimmed === "" || running) return;
    setRunning(true);
    setStatus("Ordner wird eingelesen…");
    try {
      await filesCall("scan_directory", { path: trimmed });
      if (!mounted.current) return;
      setPath("");
      setStatus(`„${lastComponent(trimmed)}“ wird jetzt überwacht.`);
      await loadRoots();
    } catch (failure) {
      console.error("Failed to scan a folder:", failure);
      if (mounted.current) setStatus(`Einlesen fehlgeschlagen: ${errorText(failure)}`);
    } finally {
      if (mounted.current) setRunning(false);
    }
  };

  return (
    <section className="settings-page" aria-label="Einstellungen">
      <button type="button" className="settings-back" onClick={onBack}>
        Zurück zu den Dateien
      </button>
      <header className="settings-header">
        <h1>Einstellungen</h1>
        <p>Darstellung, Tastatur und überwachte Ordner.</p>
      </header>

      <section className="settings-section" aria-labelledby="settings-appearance">
        <h2 id="settings-appearance">Darstellung</h2>
        <Row title="Erscheinungsbild" text="„System“ folgt automatisch dem hellen oder dunklen Modus des Computers.">
          <Choice
            label="Erscheinungsbild"
            value={settings.theme}
            options={[
              ["system", "System"],
              ["light", "Hell"],
              ["dark", "Dunkel"],
            ]}
            onChange={(value) => onSetting("theme", value)}
          />
        </Row>
        <Row title="Ansichtsdichte" text="Abstand und Symbolgrösse in allen Dateiansichten.">
          <Choice
            label="Ansichtsdichte"
            value={settings.density}
            options={[
              ["compact", "Kompakt"],
              ["standard", "Standard"],
              ["large", "Gross"],
            ]}
            onChange={(value) => onSetting("density", value)}
          />
        </Row>
        <Row
          title="Versteckte Dateien anzeigen"
          text="Dateien mit Punkt am Anfang sowie mit dem Attribut „versteckt“. Auch mit ⌘⇧. (Mac) bzw. Strg+Shift+. (Windows)."
        >
          <Switch label="Versteckte Dateien anzeigen" checked={settings.showHidden} onChange={(value) => onSetting("showHidden", value)} />
        </Row>
        <Row title="Animationen reduzieren" text="Schaltet Übergänge in Dialogen und Bereichen ab. Die Systemeinstellung wird immer berücksichtigt.">
          <Switch label="Animationen reduzieren" checked={settings.reducedMotion} onChange={(value) => onSetting("reducedMotion", value)} />
        </Row>
      </section>

      <section className="settings-section" aria-labelledby="settings-keyboard">
        <h2 id="settings-keyboard">Tastatur</h2>
        <Row title="Tastaturkürzel" text="Alle Kürzel für dieses System auf einen Blick.">
          <button type="button" className="text-button" onClick={onShowHelp}>
            Anzeigen <kbd className="settings-kbd">F1</kbd>
          </button>
        </Row>
      </section>

      <section className="settings-section" aria-labelledby="settings-roots">
        <h2 id="settings-roots">Überwachte Ordner</h2>
        <p className="settings-text">
          Diese Ordner werden im Hintergrund aktuell gehalten. Sie bilden die Grundlage für die Suche, <strong>Neue Dateien</strong> und{" "}
          <strong>Speicher freigeben</strong>. Auf dem Mac nutzt die Suche zusätzlich Spotlight. Grosse Ordner brauchen beim ersten Einlesen etwas
          Zeit.
        </p>
        {roots.length === 0 ? (
          <p className="settings-empty">Noch keine Ordner – sie werden beim ersten Start automatisch eingerichtet.</p>
        ) : (
          <ul className="settings-roots" aria-label="Überwachte Ordner">
            {roots.map((root) => (
              <li key={root.path} className="settings-root">
                <span className="settings-dot" data-health={rootHealth(root)} aria-hidden="true" />
                <span className="settings-root-text">
                  <span className="settings-root-name" title={root.path}>
                    {lastComponent(root.path)}
                  </span>
                  <span className="settings-root-path">{root.path}</span>
                </span>
                {root.last_error !== null ? (
                  <span className="settings-root-state" data-health="error" title={root.last_error}>
                    Fehler
                  </span>
                ) : (
                  <span className="settings-root-state" title={root.active_backend}>
                    {backendLabel(root.active_backend)}
                    {root.last_scan_at !== null && ` · ${formatRelativeTime(root.last_scan_at)}`}
                  </span>
                )}
              </li>
            ))}
          </ul>
        )}
        <form
          className="settings-add"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <input
            value={path}
            placeholder="Vollständigen Ordnerpfad eingeben"
            aria-label="Ordner zur Überwachung hinzufügen"
            onChange={(event) => setPath(event.target.value)}
          />
          <button type="submit" className="primary-button" disabled={path.trim() === "" || running}>
            Hinzufügen
          </button>
        </form>
        {status !== null && (
          <p className="settings-status" role="status">
            {status}
          </p>
        )}
      </section>
    </section>
  );
}
