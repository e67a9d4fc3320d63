export interface ClientActivityPanelProps {
  // The client whose profile shows the panel.
  clientId: string;
}
