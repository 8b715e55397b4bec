// The part of the portal state the stamp dialog needs: the session, the organisations and the
// chosen one, and signing in. It is active while the dialog is open.
import { useCallback, useEffect, useRef, useState } from "react";

import { onNativeEvent, portalCall } from "../native";
import type { KeyValueStore } from "../settings";
import { normalizePortalError, needsSignIn, type PortalError } from "./stamps";

export type SessionState = "signed_out" | "signing_in" | "signed_in" | "expired";

export interface SessionSnapshot {
  state: SessionState;
  user: { id: string; email: string | null } | null;
  portal: string;
  persisted: boolean;
  notice: string | null;
}

export interface Organization {
  id: string;
  name: string;
  role: string;
}

export interface StampPortal {
  // None before the first status.
  session: SessionSnapshot | null;
  organizations: Organization[];
  organizationId: string | null;
  error: PortalError | null;
  signInError: PortalError | null;
  signIn(): void;
  cancelSignIn(): void;
  reopenBrowser(): void;
  selectOrganization(id: string): void;
  refresh(): void;
}

export const ORGANIZATION_KEY = "filesSystem.zuvevuOrganization";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/iu;

export function readSession(value: unknown): SessionSnapshot | null {
  if (value === null || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.state !== "string" || !["signed_out", "signing_in", "signed_in", "expired"].includes(raw.state)) return null;
  const user = raw.user as Record<string, unknown> | null | undefined;
  return {
    state: raw.state as SessionState,
    user:
      user !== null && typeof user === "object" && typeof user.id === "string"
        ? { id: user.id, email: typeof user.email === "string" ? user.email : null }
        : null,
    portal: typeof raw.portal === "string" ? raw.portal : "",
    persisted: raw.persisted === true,
    notice: typeof raw.notice === "string" ? raw.notice : null,
  };
}

export function readOrganizations(value: unknown): Organization[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    if (entry === null || typeof entry !== "object") return [];
    const raw = entry as Record<string, unknown>;
    if (typeof raw.id !== "string" || !UUID.test(raw.id) || typeof raw.name !== "string") return [];
    return [{ id: raw.id.toLowerCase(), name: raw.name, role: typeof raw.role === "string" ? raw.role : "member" }];
  });
}

export function useStampPortal(store: KeyValueStore): StampPortal {
  const [session, setSession] = useState<SessionSnapshot | null>(null);
  const [organizations, setOrganizations] = useState<Organization[]>([]);
  const [organizationId, setOrganizationId] = useState<string | null>(null);
  const [error, setError] = useState<PortalError | null>(null);
  const [signInError, setSignInError] = useState<PortalError | null>(null);
  const alive = useRef(true);

  const loadStatus = useCallback(() => {
    portalCall<unknown>("zuvevu_status").then(
      (answer) => {
        if (!alive.current) return;
        const read = readSession(answer);
        if (read !== null) setSession(read);
      },
      (failure: unknown) => alive.current && setError(normalizePortalError(failure)),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    loadStatus();
    const stop = onNativeEvent<unknown>("zuvevu-session", (payload) => {
      const read = readSession(payload);
      if (read !== null) setSession(read);
    }, (failure) => console.error("Failed to subscribe to portal sessions:", failure));
    return () => {
      alive.current = false;
      stop();
    };
  }, [loadStatus]);

  const signedIn = session?.state === "signed_in";
  const userId = session?.user?.id ?? null;
  const loadOrganizations = useCallback(() => {
    portalCall<unknown>("zuvevu_organizations").then(
      (answer) => {
        if (!alive.current) return;
        const listed = readOrganizations(answer);
        setOrganizations(listed);
        const stored = store.getItem(ORGANIZATION_KEY);
        const chosen = listed.find((entry) => entry.id === stored)?.id ?? listed[0]?.id ?? null;
        setOrganizationId(chosen);
        if (chosen !== null) store.setItem(ORGANIZATION_KEY, chosen);
        setError(null);
      },
      (failure: unknown) => {
        if (!alive.current) return;
        const normalized = normalizePortalError(failure);
        setError(normalized);
        if (needsSignIn(normalized)) loadStatus();
      },
    );
  }, [store, loadStatus]);

  useEffect(() => {
    if (signedIn) loadOrganizations();
    else {
      setOrganizations([]);
      setOrganizationId(null);
    }
  }, [signedIn, userId, loadOrganizations]);

  const signIn = useCallback(() => {
    setSignInError(null);
    setSession((current) => ({ ...(current ?? { user: null, portal: "", persisted: false, notice: null }), state: "signing_in" }));
    portalCall<unknown>("zuvevu_sign_in").then(
      (answer) => {
        const read = readSession(answer);
        if (read !== null) setSession(read);
        setError(null);
      },
      (failure: unknown) => {
        const normalized = normalizePortalError(failure);
        if (normalized.code !== "cancelled") setSignInError(normalized);
        loadStatus();
      },
    );
  }, [loadStatus]);

  return {
    session,
    organizations,
    organizationId,
    error,
    signInError,
    signIn,
    cancelSignIn: () => void portalCall("zuvevu_cancel_sign_in").catch(() => {}),
    reopenBrowser: () => void portalCall("zuvevu_reopen_browser").catch((failure: unknown) => setSignInError(normalizePortalError(failure))),
    selectOrganization: (id) => {
      setOrganizationId(id);
      store.setItem(ORGANIZATION_KEY, id);
    },
    refresh: () => (signedIn ? loadOrganizations() : loadStatus()),
  };
}
