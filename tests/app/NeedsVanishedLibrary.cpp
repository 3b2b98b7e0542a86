// A build that the loader refuses to start: the library it needs is on no search path.
extern "C" int orvaneVanishedLibraryAnswer();

int main()
{
    return orvaneVanishedLibraryAnswer() == 42 ? 0 : 1;
}
