import tuvra.Tuvra;
import tuvra.VuroCamera;

/** Robot programs that end in the ways a test watches from outside the JVM. */
public final class ApiProgram {
    private ApiProgram() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "order":
                order();
                return;
            case "grab":
                System.out.println("frame of " + VuroCamera.grab().length + " pixels");
                return;
            default:
                break;
        }
        Tuvra robot = Tuvra.open();
        VuroCamera head = VuroCamera.open();
        robot.setSpeed(40, -40);
        head.turn(30, 20);
        switch (args[0]) {
            case "return":
                System.out.println("driving");
                return;
            case "throw":
                throw new IllegalStateException("on purpose");
            case "keep":
                robot.setStopOnExit(false);
                head.setStopOnExit(false);
                return;
            case "wait":
                System.out.println("ready");
                while (true) {
                    Thread.sleep(1000);
                }
            case "busy":
                // Full ahead, reading the sensors without a pause; ready once
                // it has driven for a second.
                robot.setSpeed(600, 600);
                long readyAt = System.nanoTime() + 1_000_000_000L;
                boolean ready = false;
                while (true) {
                    robot.readProximitySensors();
                    robot.getLeftMotorPosition();
                    if (!ready && System.nanoTime() > readyAt) {
                        System.out.println("ready");
                        ready = true;
                    }
                }
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    // Java's lines and the native's, in the order written.
    private static void order() {
        System.out.print("a ");
        Tuvra.printFP(1.5);
        System.out.println("b");
        Tuvra.printFP(-2);
        System.out.print("c");
        System.out.println();
        Tuvra.printFP(0.25);
    }
}
