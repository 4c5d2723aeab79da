"""A fake of the payment service for quenvo-cli: the proxy that plays every server, the sandbox, BR Codes."""
