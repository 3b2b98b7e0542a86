// Linked into the program below and never installed: the loader cannot find it.
extern "C" int orvaneVanishedLibraryAnswer()
{
    return 42;
}
