// The window comes with the next step; for now the program only starts and ends.
int main() { return 0; }
