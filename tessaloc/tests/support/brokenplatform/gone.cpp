// The library the broken platform plugin needs; the build keeps it where the loader never looks.
int tessalocGoneValue()
{
    return 1;
}
