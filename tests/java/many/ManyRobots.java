import tuvra.Tuvra;

/**
 * Robot programs for the tests of a world of several robots: each drives straight on at a speed
 * for a number of exchanges, then ends as its mode says.
 *
 * <p>Usage: {@code ManyRobots MODE STEPS SPEED}, MODE one of {@code end} (stops and ends),
 * {@code kill} (kills its own JVM with SIGKILL), {@code hang} (makes no call any more, for an
 * hour), {@code fail} (ends with status 3). It prints "driving" after its first exchange.
 */
public final class ManyRobots {
    public static void main(String[] args) throws Exception {
        String mode = args[0];
        int steps = Integer.parseInt(args[1]);
        int speed = Integer.parseInt(args[2]);
        Tuvra robot = Tuvra.open();
        for (int i = 0; i < steps; i++) {
            robot.readProximitySensors();
            robot.setSpeed(speed, speed);
            if (i == 0) {
                System.out.println("driving");
            }
        }
        switch (mode) {
            case "kill":
                // The JVM's own pid, as /proc names it.
                String pid = new java.io.File("/proc/self").getCanonicalFile().getName();
                new ProcessBuilder("kill", "-KILL", pid).inheritIO().start().waitFor();
                Thread.sleep(60000);
                break;
            case "hang":
                System.out.println("hanging");
                Thread.sleep(3600 * 1000L);
                break;
            case "fail":
                robot.setSpeed(0, 0);
                System.exit(3);
                break;
            default:
                robot.setSpeed(0, 0);
                robot.close();
        }
        System.out.println("ended after " + steps + " steps");
    }
}
