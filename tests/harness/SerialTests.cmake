# Read by CTest after the discovered tests: the real program's dictations and capture bursts
# keep their real timings, so they run with the machine to themselves.
set_tests_properties(
    HarnessEndToEnd.VoiceCasesReportThePeersTextTheirEventsAndFailOnAMismatch
    HarnessEndToEnd.ScreenScenariosPassWithTheirSheetsAndAMissingReportFails
  PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
