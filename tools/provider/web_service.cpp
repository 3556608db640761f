// Placeholder until the web service lands.
