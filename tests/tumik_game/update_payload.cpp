// The executable the self-update tests sign, serve and install; it never runs.
int main() { return 0; }
