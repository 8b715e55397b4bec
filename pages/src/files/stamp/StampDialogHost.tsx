// The stamp dialog as the page loads it on first use, with the portal session it needs from the
// page's shared portal state.
import { useEffect, useMemo, useSyncExternalStore } from "react";

import { StampDialog, type StampDialogProps } from "./StampDialog";
import type { Organization, SessionSnapshot, StampPortal } from "./portal";
import type { PortalError } from "./stamps";

// What the dialog uses of the page's shared portal state.
export interface SharedPortal {
  subscribe(listener: () => void): () => void;
  getSnapshot(): {
    session: SessionSnapshot | null;
    organizations: Organization[];
    organizationId: string | null;
    lastError: PortalError | null;
    signInError: PortalError | null;
  };
  // The state is active while the pane or the dialog is shown.
  setUser(user: "pane" | "dialog", shown: boolean): void;
  signIn(): Promise<void> | void;
  cancelSignIn(): Promise<void> | void;
  reopenBrowser(): Promise<void> | void;
  selectOrganization(id: string): void;
  refresh(): void;
}

type HostProps = Omit<StampDialogProps, "portal"> & { shared: SharedPortal };

function WithShared({ shared, ...props }: HostProps) {
  const view = useSyncExternalStore(shared.subscribe, shared.getSnapshot);
  useEffect(() => {
    shared.setUser("dialog", true);
    return () => shared.setUser("dialog", false);
  }, [shared]);
  const portal = useMemo<StampPortal>(
    () => ({
      session: view.session,
      organizations: view.organizations,
      organizationId: view.organizationId,
      error: view.lastError,
      signInError: view.signInError,
      signIn: () => void shared.signIn(),
      cancelSignIn: () => void shared.cancelSignIn(),
      reopenBrowser: () => void shared.reopenBrowser(),
      selectOrganization: (id) => shared.selectOrganization(id),
      refresh: () => shared.refresh(),
    }),
    [view, shared],
  );
  return <StampDialog {...props} portal={portal} />;
}

export default function StampDialogHost({ shared, ...props }: HostProps) {
  return <WithShared shared={shared} {...props} />;
}
