/* A process that starts and ends, linked as echoback is: the part of every
   whole-run floor that no program can go below. */
int main(void) { return 0; }
