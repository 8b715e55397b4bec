// The stamp dialog as the page loads it on first use: the dialog with the portal session it needs.
import { StampDialog, type StampDialogProps } from "./StampDialog";
import { useStampPortal } from "./portal";

export default function StampDialogHost(props: Omit<StampDialogProps, "portal">) {
  const portal = useStampPortal(props.store);
  return <StampDialog {...props} portal={portal} />;
}
