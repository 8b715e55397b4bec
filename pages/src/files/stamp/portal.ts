// The part of the page's portal state the stamp dialog needs: the session, the organisations and
// the chosen one, and signing in.
import type { Organization, SessionSnapshot } from "../portal/portal_state";
import type { PortalError } from "./stamps";

export type { Organization, SessionSnapshot };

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
