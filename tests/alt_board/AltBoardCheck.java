import tuvra.Clock;
import tuvra.Tuvra;
import tuvra.TuvraMotorLimits;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/** Runs the Java API on another board library and checks what it reports. */
public final class AltBoardCheck {
    private static int failures;

    private static void expect(String what, Object actual, Object expected) {
        boolean same = expected.equals(actual);
        System.out.println((same ? "ok   " : "FAIL ") + what + ": " + actual);
        if (!same) failures++;
    }

    public static void main(String[] args) throws Exception {
        Tuvra robot = Tuvra.open();
        robot.setSpeed(1, 2);
        expect("left speed", robot.getLeftMotorSpeed(), 7);
        expect("right speed", robot.getRightMotorSpeed(), -7);
        expect("time left", robot.getBatteryTimeLeft(), 50 * 60 / 80);
        expect("left motor error", robot.leftMotorError(), true);
        expect("version", robot.getSoftwareVersion(), "OS revision 9.8 Protocol 7.6");
        TuvraSensorReading r = robot.readLongRangeSensors();
        expect("long range", r.toString(), "left [2, 1] right [4, 3]");
        VuroCamera head = VuroCamera.open();
        head.moveTo(0, 0);
        expect("pan angle", head.panAngle(), -1);
        expect("tilt angle", head.tiltAngle(), 0);
        TuvraMotorLimits limits = head.tiltLimits();
        expect("tilt limits", limits.toString(), "[-500, 500]");
        expect("tilt blocked", head.tiltBlocked(), true);
        expect("pan blocked", head.panBlocked(), false);
        // A board without a clock of its own: the program's clock is the machine's. Replayed,
        // it is the recording's, read before the replay began.
        boolean replayed = System.getenv("TUVRA_REPLAY") != null;
        long before = System.nanoTime();
        long clock = Clock.nanoTime();
        Clock.sleep(30);
        long after = System.nanoTime();
        expect("the clock is the machine's (replayed, the recording's)",
                replayed ? clock < before : before <= clock && clock <= after, true);
        expect("a sleep of the machine", after - clock >= 30000000L, true);
        System.exit(failures == 0 ? 0 : 1);
    }
}
