# Read by CTest after the discovered tests: the runs of the real program on a private desktop
# keep the 50 ms and 300 ms reads of a real dictation, so they run with the machine to themselves.
set_tests_properties(
    CapturePageX11.ADictationFromThePageIsKeptCopiedAndAClearedOneLeavesNoTrace
    ChatViewsX11.ATypedRequestIsAnsweredInThePanelAndItsBlockIsCopied
    ChatViewsX11.ThePartialScreenshotKeyAttachesTheDraggedRegionToTheComposer
    VoiceFlowEndToEnd.DictationReachesTheFocusedFieldOfAnotherApplication
    VoiceFlowEndToEnd.TwoDictationsInARowLandInOrder
    VoiceFlowEndToEnd.EscapeDuringProcessingPastesNothing
    VoiceFlowEndToEnd.ASecondDictationSoonAfterTheFirstKeepsTheUsersClipboard
    VoiceFlowEndToEnd.ADictationAfterAClickIntoTheComposerLandsThereUnpolished
    SettingsEndToEnd.ACapturedShortcutWorksAtOnceAndOneHeldElsewhereIsReported
    SettingsEndToEnd.ACaptureLeftOpenTakesNothingTypedInAnotherApplication
    PermissionGuidanceEndToEnd.TheMicrophoneButtonOpensTheSoundPageAndThePanelUntilAnInputAppears
    PermissionGuidanceEndToEnd.OnKdeTheMicrophoneButtonOpensItsSoundModule
    OnboardingEndToEnd.ThePracticesRunOnTheRealKeysInTheGuideAndTheKeyStillDictatesElsewhere
    ReplyEndToEnd.TheDraftIsPastedUnsentIntoTheVerifiedConversation
    ReplyEndToEnd.AConversationSwitchedWhileDraftingGetsNothing
    AssistantEndToEnd.AQuestionWithoutTheScreenIsAnsweredWithoutAnImage
    AssistantEndToEnd.AQuestionAboutTheScreenSendsTheScreenshotAsAReadableJpeg
    WebResearchEndToEnd.ASearchQuestionIsAnsweredWithTheServicesWebSearch
    WaylandEndToEnd.TheKeysWorkAfterEveryStartAndSignInAndNothingOpens
    WaylandEndToEnd.AnImageOnTheClipboardComesBackAfterEachOfTenDictations
    WaylandEndToEnd.TheAssistantAnswersWithAWorkingOrAFailingScreenshotPortalAndLeavesTheKeyboard
  PROPERTIES RUN_SERIAL TRUE)
# Dozens of dictations with a CPU burner on every core: the machine to themselves, and time.
set_tests_properties(
    BusyDesktopEndToEnd.ThirtyDictationsInARowLandAndTheClipboardComesBackAfterEach
    BusyDesktopEndToEnd.ATargetWhoseAccessibilityStallsGetsItsClipboardBackAfterEachDictation
  PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
