"""The link fuzzer's modules (scripts/link-fuzz is the command)."""
