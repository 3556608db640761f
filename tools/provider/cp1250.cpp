// Placeholder until the CP1250 conversion lands.
