# The fuzz targets, listed once. Each fuzz/<target>.cpp defines LLVMFuzzerTestOneInput
# (and, with BRENVO_FUZZ_INIT, LLVMFuzzerInitialize) over a reader of brenvo_core.
# Included by fuzz/CMakeLists.txt (libFuzzer with clang: scripts/fuzz.sh, which reads
# its list from here too) and by fuzz/replay.cmake (the main build).
set(BRENVO_FUZZ_TARGETS
  fuzz_connstr
  fuzz_systemini
  fuzz_printerparams
  fuzz_textprinter
  fuzz_mymessage
  fuzz_datagram
  fuzz_schemadefinition
  fuzz_schemasync
  fuzz_fieldinput
  fuzz_currency
  fuzz_formatting
)
