// The backup daemon's entry.
int main()
{
    return 0;
}
