# Read by CTest after the discovered tests: dozens of pastes into a real program stopped and
# resumed at real moments, so they run with the machine to themselves, and time.
set_tests_properties(
    PasteEndToEnd.ATargetFrozenForAMomentAroundEachPasteGetsEveryText
  PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
